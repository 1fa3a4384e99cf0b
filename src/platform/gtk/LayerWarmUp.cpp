#include "platform/gtk/LayerWarmUp.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/gtk/GameAlerts.h"
#include "platform/gtk/PurchaseDialog.h"
#include "platform/gtk/PurchaseLayers.h"

namespace platform::gtk {

namespace {

struct WarmUp {
    int width = 0, height = 0;
    int step = 0;
};

bool queued = false;

// Builds one layer in an offscreen overlay (`build` returns what owns it),
// lays it out and draws it once; then the owner and the window go.
void buildUnseen(int width, int height, const std::function<std::shared_ptr<void>(GtkOverlay*)>& build) {
    GtkWidget* window = gtk_offscreen_window_new();
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), gtk_drawing_area_new());
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_widget_show_all(window);
    std::shared_ptr<void> owner = build(GTK_OVERLAY(overlay));
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(window, nullptr, &natural);
    GtkAllocation all{0, 0, std::max(width, natural.width), std::max(height, natural.height)};
    gtk_widget_size_allocate(window, &all);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, all.width, all.height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    owner.reset();
    gtk_widget_destroy(window);
}

gboolean warmUpStep(gpointer data) {
    auto* w = static_cast<WarmUp*>(data);
    switch (w->step++) {
        case 0:
            buildUnseen(w->width, w->height, [](GtkOverlay* overlay) {
                auto layers = std::make_shared<PurchaseLayers>(overlay);
                layers->setBusy("通信中…");
                layers->setNotice("通信できませんでした", 0);
                return layers;
            });
            return G_SOURCE_CONTINUE;
        case 1:
            // Going, the sheet cancels itself.
            buildUnseen(w->width, w->height, [](GtkOverlay* overlay) {
                auto sheet = std::make_shared<PurchaseDialog>(overlay);
                sheet->show({"ポイント 1,000", "¥1,200", 1000, 100}, [](bool) {});
                return sheet;
            });
            return G_SOURCE_CONTINUE;
        default:
            // Going, the alerts answer themselves.
            buildUnseen(w->width, w->height, [](GtkOverlay* overlay) {
                auto alerts = std::make_shared<GameAlerts>(overlay);
                alerts->show("通信エラーが発生しました。", [] {});
                alerts->setNote("通信エラーが発生しました。", "OK");
                return alerts;
            });
            queued = false;
            delete w;
            return G_SOURCE_REMOVE;
    }
}

}  // namespace

void warmUpLayers(int width, int height) {
    if (queued) return;
    queued = true;
    g_idle_add_full(G_PRIORITY_LOW, warmUpStep, new WarmUp{width, height, 0}, nullptr);
}

}  // namespace platform::gtk
