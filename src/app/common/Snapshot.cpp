/*
 * Gathers the visible state of a running scene into ordered JSON and prints that JSON as text.
 * snapshotScene finds its objects by type or by name, and a section whose object is absent is left
 * out, while frame, widgets, panels and settings are there even when they hold nothing. Sections
 * come out in the order they are assigned, since ordered_json keeps insertion order. Masking
 * happens while the values are gathered; formatSnapshot masks nothing and relies only on the
 * shape, where each top-level object becomes one section.
 */
#include "app/common/Snapshot.h"

#include <string>
#include <type_traits>
#include <variant>

#include "chrome/AudioManager.h"
#include "chrome/SEManager.h"
#include "core/DataManager.h"
#include "shop/PrimeManager.h"
#include "engine/AudioSource.h"
#include "engine/Log.h"
#include "engine/Secrets.h"
#include "engine/Widgets.h"
#include "pagehost/WebViewManager.h"
#include "platform/sandbox_store/SandboxStore.h"
#include "platform/sandbox_store/UnsupportedStore.h"

namespace app {

namespace {

// The braced list of three numbers becomes a JSON array, so a position prints as [x,y,z] without
// key names.
nlohmann::ordered_json vec(const engine::Vec3& v) { return {v.x, v.y, v.z}; }

// Walks the object and its children depth first into one flat object keyed by object name. Two
// widgets under the same name share one entry: the later value replaces the earlier one, but the
// key keeps its first place in the order.
void collectWidgets(const engine::SceneObject& o, nlohmann::ordered_json& out) {
    for (const auto& c : o.components()) {
        if (auto* t = dynamic_cast<const engine::Text*>(c.get())) {
            out[o.name()] = t->text();
        } else if (auto* s = dynamic_cast<const engine::Slider*>(c.get())) {
            out[o.name()] = s->value();
        } else if (auto* i = dynamic_cast<const engine::Image*>(c.get())) {
            // An image without a sprite is recorded as null rather than left out, so an empty icon
            // still shows in the snapshot.
            out[o.name()] = i->sprite() ? nlohmann::ordered_json(i->sprite()->resourcePath) : nullptr;
        }
    }
    for (const auto& ch : o.children()) collectWidgets(*ch, out);
}

}  // namespace

std::string formatSnapshot(const nlohmann::ordered_json& snap) {
    // Indent -1 keeps each value on one line, which the wrapping below counts on. The replace
    // handler turns invalid UTF-8 into the replacement character; the default handler would throw
    // on it and end the snapshot.
    auto dump = [](const nlohmann::ordered_json& v) {
        return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string out = "snapshot";
    // The label is the scenario's text: shown by the log lines' rule, so a
    // control byte in it cannot reach the terminal.
    if (auto it = snap.find("label"); it != snap.end() && it->is_string())
        out += " \"" + engine::logText(it->get<std::string>()) + "\"";
    if (auto it = snap.find("frame"); it != snap.end()) out += " at frame " + dump(*it);
    out += "\n";
    for (const auto& [section, value] : snap.items()) {
        // Label and frame are plain values already printed in the first line, so anything that is
        // not an object is passed over here.
        if (!value.is_object()) continue;
        out += "  " + section + ":";
        // Counts the two leading spaces, the section name, the colon and the space before the
        // first item: "widgets" gives 4 + 7 = 11.
        std::size_t width = 4 + section.size();
        bool first = true;
        for (const auto& [k, v] : value.items()) {
            std::string item = k + "=" + dump(v);
            // Wrap long sections so each line stays readable.
            if (!first && width + item.size() > 110) {
                // At width 100 an item of 10 bytes still fits, while one of 11 starts a new line,
                // whose width restarts at the 6 indent spaces. The first item stays beside the
                // section name whatever its length, and a longer item is not split.
                out += ",\n      ";
                width = 6;
            } else if (!first) {
                out += ", ";
            } else {
                out += " ";
            }
            out += item;
            // The 2 extra stand for the ", " that comes before the next item on the same line.
            width += item.size() + 2;
            first = false;
        }
        out += "\n";
    }
    return out;
}

nlohmann::ordered_json snapshotScene(engine::Engine& e) {
    nlohmann::ordered_json s = nlohmann::ordered_json::object();
    s["frame"] = e.clock().frameCount();
    engine::Scene& scene = e.scene();

    if (auto* h = scene.findObjectOfType<WebViewManager>()) {
        // An address can carry the session id in its query, so both addresses are passed through
        // the masking with the host's current id. Any new field that may hold the id needs the
        // same treatment.
        s["page_host"] = {
            {"session_id", engine::maskedSecret(h->session_id)},
            {"webv_uid", engine::maskedSecret(h->WebViewUid())},
            {"nowUrl", engine::withSessionMasked(h->GetUrl(), h->session_id)},
            {"url", engine::withSessionMasked(h->LandingUrl(), h->session_id)},
            {"product_id", h->ProductId()},
            {"menuVisible", h->menuVisible},
            {"margin_top", h->MarginTop()},
            {"margin_bottom", h->MarginBottom()},
            {"bgm_id", h->bgm_id},
            {"bgm_change_flg", h->bgm_change_flg},
            {"se_id", h->se_id},
            {"char_gold", h->char_gold},
            {"service_p", h->service_p},
            {"charname", h->charname},
            {"jobname", h->jobname},
            {"charlv", h->charlv},
            {"news_text", h->news_text},
            {"char_life", h->char_life},
            {"char_maxlife", h->char_maxlife},
            {"char_mana", h->char_mana},
            {"char_maxmana", h->char_maxmana},
            {"reqexp", h->reqexp},
            {"nextex", h->nextex},
        };
        // Read inside the host's block because masking the view's address needs the host's session
        // id. The margins print as an array in the order left, top, right, bottom.
        if (auto* v = h->webViewObject.get()) {
            const auto& m = v->margins();
            s["web_view"] = {{"url", engine::withSessionMasked(v->lastUrl(), h->session_id)},
                             {"visible", v->visible()},
                             {"margins", {m.left, m.top, m.right, m.bottom}}};
        }
    }

    // Widgets of the three panels land in one shared object, so a name used in two panels keeps
    // the value from the later one. A panel that is not found adds no entry to either object.
    nlohmann::ordered_json widgets = nlohmann::ordered_json::object();
    nlohmann::ordered_json panels = nlohmann::ordered_json::object();
    for (const char* name : {"HeaderPanel", "FooterPanel", "NewsArea"}) {
        if (engine::SceneObject* p = scene.find(name)) {
            panels[name] = vec(p->transform().position());
            collectWidgets(*p, widgets);
        }
    }
    s["widgets"] = widgets;
    s["panels"] = panels;

    if (auto* d = scene.findObjectOfType<DataManager>()) {
        const PrimeManager* prime = d->primeManager.get();
        // A missing prime manager reads as isPrime false, the same as one whose flag is off.
        s["data_manager"] = {{"isLoading", bool(d->isLoading)},
                             {"isPurchase", bool(d->isPurchase)},
                             {"isPrime", prime != nullptr && prime->isPrime},
                             {"session_id", engine::maskedSecret(d->session_id)}};
    }

    if (auto* m = scene.findObjectOfType<AudioManager>()) {
        if (auto* src = m->audioSource.get()) {
            // With no clip set the field is null, while the other fields are still read from the
            // source.
            s["music"] = {{"clip", src->clip() ? nlohmann::ordered_json(src->clip()->name) : nullptr},
                          {"playing", src->isPlaying()},
                          {"loop", src->loop()},
                          {"volume", src->volume()},
                          {"starts", src->playCount()}};
        }
    }
    if (auto* fx = scene.findObjectOfType<SEManager>()) {
        if (auto* src = fx->audioSource.get()) {
            s["effects"] = {{"played", src->oneShotCount()},
                            {"last", src->lastOneShot().empty() ? nlohmann::ordered_json(nullptr)
                                                                : nlohmann::ordered_json(src->lastOneShot())}};
        }
    }

    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    for (const auto& entry : e.settings().entries()) {
        // Each setting holds one of several value types, and the lambda is compiled once for each.
        // The masking branch exists only for strings; its return leaves the lambda, not the loop,
        // so the next entry follows as usual.
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) {
                    if (engine::isSecretKey(entry.key)) {
                        settings[entry.key] = engine::maskedSecret(v);
                        return;
                    }
                }
                settings[entry.key] = v;
            },
            entry.value);
    }
    s["settings"] = settings;

    // The store: its owned purchases (payloads, tokens and signatures masked)
    // and the scripted answers not used yet.
    if (auto* sandbox = dynamic_cast<platform::sandbox_store::SandboxStore*>(e.store())) {
        // Starts as an explicit array so that a store without purchases shows [] rather than null.
        nlohmann::ordered_json owned = nlohmann::ordered_json::array();
        for (const auto& p : sandbox->ownedPurchases()) {
            owned.push_back({{"product_id", p.productId},
                             {"order_id", p.orderId},
                             {"developer_payload", engine::maskedSecret(p.developerPayload)},
                             {"purchase_token", engine::maskedSecret(p.purchaseToken)},
                             {"signature", engine::maskedSecret(p.signature)}});
            // A purchase not yet paid says so (a purchased one keeps the
            // shape it always had).
            if (p.pending()) owned.back()["state"] = "pending";
        }
        nlohmann::ordered_json script = nlohmann::ordered_json::array();
        for (const auto& w : sandbox->pendingScript()) script.push_back(w);
        // The purchases and the script are listed even when the store could not open, so
        // "unusable" may stand beside entries. A store of neither known type adds no section.
        s["store"] = {
            {"billing", sandbox->openError().empty() ? "sandbox" : "unusable"}, {"owned", owned}, {"script", script}};
    } else if (dynamic_cast<platform::sandbox_store::UnsupportedStore*>(e.store()) != nullptr) {
        s["store"] = {{"billing", "not supported"}};
    }

    // What the overlay drew in the last frame (the status monitor, when the
    // scene carries one).
    if (!e.overlay().labels().empty()) {
        nlohmann::ordered_json overlay = nlohmann::ordered_json::object();
        int n = 0;
        for (const auto& l : e.overlay().labels()) {
            // Labels have no names here, so they are keyed by position: label0, label1 and so on.
            // One more label at the front shifts the keys of those after it.
            overlay["label" + std::to_string(n++)] = {{"text", l.text},
                                                      {"x", l.rect.x},
                                                      {"y", l.rect.y},
                                                      {"color", {l.color.r, l.color.g, l.color.b, l.color.a}}};
        }
        s["overlay"] = overlay;
    }
    return s;
}

}  // namespace app
