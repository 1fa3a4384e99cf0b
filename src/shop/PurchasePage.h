// What a purchase needs of the page it was made for: showing an alert and
// feeding a message back through the page (the new balance). The page host
// implements it; the shop reaches it only through this, since the page host
// builds on the shop (it starts purchases), not the other way round.
#pragma once

#include <string_view>

class PurchasePage {
public:
    virtual void WebViewPopup(std::string_view alert) = 0;
    virtual void WebViewCallback(std::string_view callback) = 0;
    // Shows the new balance in the header at once (the page's own value
    // follows with its next message).
    virtual void ShowServicePoints(std::string_view points) = 0;

    // The live page of the running scene, or null (an error line says so).
    static PurchasePage* Current();

protected:
    ~PurchasePage() = default;
};
