// The header's pending-payment mark, tapped: a tap on the header while the
// store holds a payment of the player as pending (the player pays later)
// says how many and for which packs, as the chrome's notice. The mark itself
// is drawn from PurchaseFeedback::pendingPayments (PurchaseFeedbackAction);
// it is distinct from the mark of a charged purchase that waits for its
// registration.
#pragma once

#include "engine/Component.h"
#include "engine/Pointer.h"

class PendingPaymentMark : public engine::Component, public engine::PointerHandler {
public:
    void onPointerClick() override;
};
