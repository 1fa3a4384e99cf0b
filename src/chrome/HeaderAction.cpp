#include "chrome/HeaderAction.h"

#include "chrome/PanelVisibility.h"
#include "pagehost/WebViewManager.h"

void HeaderAction::SetVisible(bool status) { SetPanelRenderersEnabled(sceneObject(), status); }

void HeaderAction::Update() {
    WebViewManager* host = WebViewManager::Instance();
    if (host == nullptr) return;
    if (auto* t = char_gold.get()) t->setText(host->char_gold);
    if (auto* t = service_p.get()) t->setText(host->service_p);
    if (auto* t = charname.get()) t->setText(host->charname);
    if (auto* t = jobname.get()) t->setText(host->jobname);
    if (auto* t = charlv.get()) t->setText(host->charlv);
    // Float quotients, no check for a zero divisor: the bar keeps the
    // result (infinite or not a number) within its range.
    const auto f = [](std::int32_t v) { return static_cast<float>(v); };
    if (auto* s = LIFESlider.get()) s->setValue(f(host->char_life) / f(host->char_maxlife) * 100.0f);
    if (auto* s = MANASlider.get()) s->setValue(f(host->char_mana) / f(host->char_maxmana) * 100.0f);
    if (auto* s = EXPSlider.get()) s->setValue((1.0f - f(host->nextex) / f(host->reqexp)) * 100.0f);
}
