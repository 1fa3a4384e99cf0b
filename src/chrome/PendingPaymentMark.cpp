#include "chrome/PendingPaymentMark.h"

#include "shop/PendingPayments.h"

void PendingPaymentMark::onPointerClick() {
    // Nothing waits: the header's tap does nothing, as before.
    if (PendingPayments* pending = PendingPayments::Current()) pending->Explain();
}
