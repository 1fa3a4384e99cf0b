// The rules of the purchase path in one place: which work may start now
// (ShopGate), and who writes the shop's busy flags.
//
// Three flags keep purchases, recovery passes, shop calls and page loads
// apart; each has one writer:
//
//   isPrime     the store billing adapter (PrimeManager): the store owes an
//               answer, or an outcome awaits a running flow
//   isLoading   ShopGate: a shop call is in flight (taken as a call starts,
//               freed as it ends, cleared by a purchase's end listeners)
//   isPurchase  PurchaseAction: a purchase component's flow runs
//
// The rule, once: the store serves one operation at a time, the shop one
// call at a time, and a recovery never races a purchase. So
//
//   a purchase start            needs the store free           (!isPrime)
//   a page load is sent         needs the store free           (!isPrime)
//   a page load's recovery pass needs the store free           (!isPrime)
//   a shop call starts          needs no shop call in flight   (!isLoading)
//   the per-frame recovery pass needs all three free  (!isPrime, !isLoading, !isPurchase)
//
// (a page load and its recovery pass go together: a busy store drops both).
#pragma once

class ShopApiBase;

class ShopGate {
public:
    // The questions the callers ask.
    static bool MayStartPurchase() { return !StoreBusy(); }
    static bool MaySendPageLoad() { return !StoreBusy(); }
    static bool MayStartPageLoadPass() { return !StoreBusy(); }
    static bool MayStartShopCall();
    static bool MayStartFramePass();

    // The one writer of isLoading. A call takes the flag as it starts (false:
    // refused, another call is in flight); only the call holding it frees it.
    static bool TakeShopCall(ShopApiBase& call);
    static void EndShopCall(const ShopApiBase& call);
    static bool HoldsShopCall(const ShopApiBase& call);
    // A purchase's end listener (the page host's or the recovery's): the
    // store and the shop calls are free again for what follows.
    static void PurchaseEnded();

private:
    static bool StoreBusy();
};
