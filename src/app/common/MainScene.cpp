/*
 * Puts together the object tree of the client: state holder, purchase chrome, canvas with header,
 * footer and news line, page host, music and effects. buildMainScene creates the objects from top
 * to bottom and hands components to each other by filling their public fields, while small helpers
 * make the widgets. It runs no frames itself; a footer click later goes through the button's base
 * entry to the page host. Missing audio clips are counted and logged, and the scene is built all
 * the same.
 */
#include "app/common/MainScene.h"

#include <string>

#include "chrome/AudioManager.h"
#include "chrome/BaseButtton.h"
#include "chrome/DoubleClick.h"
#include "chrome/FooterAction.h"
#include "chrome/HeaderAction.h"
#include "chrome/LongTap.h"
#include "chrome/MenuManager.h"
#include "chrome/NewsAction.h"
#include "chrome/PendingPaymentMark.h"
#include "chrome/SEManager.h"
#include "core/DataManager.h"
#include "core/FooterButtons.h"
#include "engine/AudioSource.h"
#include "engine/Log.h"
#include "engine/Widgets.h"
#include "kit/StatusMonitor.h"
#include "pagehost/WebViewManager.h"
#include "chrome/PurchaseFeedbackAction.h"
#include "shop/PrimeManager.h"
#include "shop/PendingPayments.h"
#include "shop/RootAction.h"
#include "shop/ShopTemplates.h"

namespace app {

namespace {

constexpr float kReferenceWidth = 720.0f;

// Layout in canvas units (a 720 x 1280 portrait layout, origin at its centre).
constexpr engine::Vec3 kHeaderPos{0.0f, 568.0f, 0.0f};
constexpr engine::Vec3 kFooterPos{0.0f, -590.0f, 0.0f};
constexpr engine::Vec3 kNewsPos{0.0f, -522.0f, 0.0f};

// The position is relative to the parent. GoldText at (-250, 40) in the header, itself at y 568,
// ends up at (-250, 608) on the canvas.
engine::SceneObject& widgetObject(engine::Scene& scene, const char* name, engine::SceneObject& parent,
                                  engine::Vec3 localPos) {
    engine::SceneObject& o = scene.createObject(name, &parent);
    o.transform().setLocalPosition(localPos);
    o.addComponent<engine::Renderer>();
    return o;
}

engine::Text* text(engine::Scene& scene, const char* name, engine::SceneObject& parent, engine::Vec3 pos) {
    return &widgetObject(scene, name, parent, pos).addComponent<engine::Text>();
}

engine::Slider* bar(engine::Scene& scene, const char* name, engine::SceneObject& parent, engine::Vec3 pos) {
    // The header fills its bars with percentages.
    return &widgetObject(scene, name, parent, pos).addComponent<engine::Slider>(0.0f, 100.0f);
}

// Builds one footer button, starting with its off icon, and returns its base component for the
// footer's field. The caller chooses x; y is 0, the footer's own centre line.
BaseButtton* footerButton(engine::Scene& scene, engine::SceneObject& footer, const FooterButtonInfo& info, float x) {
    engine::SceneObject& o = widgetObject(scene, info.object, footer, {x, 0.0f, 0.0f});
    o.addComponent<engine::Image>().setSpriteFromResource(info.offIcon);
    auto& button = o.addComponent<engine::Button>();
    auto& base = o.addComponent<BaseButtton>();
    // The click runs the button's base entry, then loads the button's page.
    engine::Handle<BaseButtton> baseHandle(&base);
    // The click handler keeps a handle, not the raw pointer, and tests it at each click, so a
    // button component that is gone is skipped.
    button.addClickHandler([baseHandle] {
        if (auto* b = baseHandle.get()) b->OnClickBaseButton();
    });
    // The page host is looked up at click time because it does not exist yet here: buildMainScene
    // creates it after the footer. The page name is copied into the handler, which outlives this
    // call.
    button.addClickHandler([page = std::string(info.page)] {
        if (auto* host = WebViewManager::Instance()) host->WebViewLoad(page);
    });
    return &base;
}

}  // namespace

void buildMainScene(engine::Engine& e, const MainSceneOptions& options) {
    engine::Scene& scene = e.scene();
    shop::registerTemplates(e.resources());
    // The adapter first: the state holder takes it from its object when created.
    engine::SceneObject& data = scene.createObject("DataManager");
    data.addComponent<PrimeAndroidManager>();
    data.addComponent<DataManager>();

    engine::SceneObject& root = scene.createObject("Root");
    root.addComponent<RootAction>();
    // The chrome around purchases (busy overlay, notices, pending mark).
    scene.createObject("PurchaseFeedback").addComponent<PurchaseFeedbackAction>();
    scene.createObject("PendingPayments").addComponent<PendingPayments>();

    if (options.statusMonitor) scene.createObject("StatusMonitor").addComponent<QuorvelKit::StatusMonitor>();

    // The UI canvas and the chrome below it.
    engine::SceneObject& canvasObj = scene.createObject("Canvas");
    auto& canvas = canvasObj.addComponent<engine::Canvas>();
    // Only the width counts. A screen 1440 pixels wide gives 2, so the 1280 units of height then
    // need 2560 pixels.
    canvas.scaleFactor =
        options.canvasScale > 0.0f ? options.canvasScale : static_cast<float>(e.app().screen.width) / kReferenceWidth;

    engine::SceneObject& header = scene.createObject("HeaderPanel", &canvasObj);
    header.transform().setLocalPosition(kHeaderPos);
    header.addComponent<engine::Renderer>();
    // The component is added first and its widget fields are filled afterwards, so code that runs
    // inside addComponent cannot count on them.
    auto& headerAction = header.addComponent<HeaderAction>();
    headerAction.char_gold = text(scene, "GoldText", header, {-250.0f, 40.0f, 0.0f});
    headerAction.service_p = text(scene, "ServicePointText", header, {-250.0f, 0.0f, 0.0f});
    headerAction.charname = text(scene, "NameText", header, {0.0f, 40.0f, 0.0f});
    headerAction.jobname = text(scene, "JobText", header, {0.0f, 0.0f, 0.0f});
    headerAction.charlv = text(scene, "LevelText", header, {250.0f, 40.0f, 0.0f});
    headerAction.LIFESlider = bar(scene, "LifeSlider", header, {0.0f, -30.0f, 0.0f});
    headerAction.MANASlider = bar(scene, "ManaSlider", header, {0.0f, -50.0f, 0.0f});
    headerAction.EXPSlider = bar(scene, "ExpSlider", header, {0.0f, -70.0f, 0.0f});
    // Gestures on the header panel: a long press and a double click.
    header.addComponent<LongTap>();
    header.addComponent<DoubleClick>();
    header.addComponent<PendingPaymentMark>();

    engine::SceneObject& footer = scene.createObject("FooterPanel", &canvasObj);
    footer.transform().setLocalPosition(kFooterPos);
    footer.addComponent<engine::Renderer>();
    auto& footerAction = footer.addComponent<FooterAction>();
    // Entry i receives the button built from kFooterButtons[i], so both tables must keep the same
    // order. The loop runs to the size of kFooterButtons; a seventh button there needs a seventh
    // field here, or the index leaves this array.
    engine::Handle<BaseButtton>* fields[] = {&footerAction.MyPageButton,    &footerAction.QuestButton,
                                             &footerAction.CharacterButton, &footerAction.GuildButton,
                                             &footerAction.ShopButton,      &footerAction.OtherButton};
    // Centres are 120 units apart: button 0 at -300, button 5 at -300 + 600 = 300, so six buttons
    // sit evenly around the middle.
    for (std::size_t i = 0; i < std::size(kFooterButtons); ++i) {
        *fields[i] = footerButton(scene, footer, kFooterButtons[i], -300.0f + 120.0f * static_cast<float>(i));
    }

    engine::SceneObject& news = scene.createObject("NewsArea", &canvasObj);
    news.transform().setLocalPosition(kNewsPos);
    news.addComponent<engine::Renderer>();
    news.addComponent<NewsAction>().news_text = text(scene, "NewsText", news, {0.0f, 0.0f, 0.0f});

    // The menu is given the addresses of both panels, so it is set up after they exist.
    auto& menu = canvasObj.addComponent<MenuManager>();
    menu.mainPanel = &canvasObj;
    menu.headerPanel = &header;
    menu.footerPanel = &footer;

    // The page host; it makes the web view's own object at start-up.
    engine::SceneObject& host = scene.createObject("WebViewManager");
    host.addComponent<WebViewManager>().MainCanvas = &canvas;

    // Music: ten looping tracks; effects: five one-shots.
    engine::SceneObject& music = scene.createObject("AudioManager");
    auto& musicSource = music.addComponent<engine::AudioSource>();
    // Looping is set once on the source, not per track. The effects' source below does not get
    // this call.
    musicSource.setLoop(true);
    auto& player = music.addComponent<AudioManager>();
    // The order fixes the file of each field: index 0 loads Audio/bgm1 and index 9 loads
    // Audio/bgm10.
    engine::AudioClipRef* tracks[] = {&player.audioClip1, &player.audioClip2, &player.audioClip3, &player.audioClip4,
                                      &player.audioClip5, &player.audioClip6, &player.audioClip7, &player.audioClip8,
                                      &player.audioClip9, &player.audioClip10};
    int missing = 0;
    for (std::size_t i = 0; i < std::size(tracks); ++i) {
        *tracks[i] = engine::loadAudioClip("Audio/bgm" + std::to_string(i + 1));
        // A clip that did not load tests false and is only counted; its field stays empty and the
        // loop goes on to the next one.
        missing += *tracks[i] ? 0 : 1;
    }

    engine::SceneObject& effects = scene.createObject("SEManager");
    effects.addComponent<engine::AudioSource>();
    auto& se = effects.addComponent<SEManager>();
    engine::AudioClipRef* clips[] = {&se.seClip1, &se.seClip2, &se.seClip3, &se.seClip4, &se.seClip5};
    // Same numbering as the music, from Audio/se1 to Audio/se5, added to the same count of missing
    // clips.
    for (std::size_t i = 0; i < std::size(clips); ++i) {
        *clips[i] = engine::loadAudioClip("Audio/se" + std::to_string(i + 1));
        missing += *clips[i] ? 0 : 1;
    }
    // One line sums up both loops. The 15 in the text is 10 tracks plus 5 effects written by hand,
    // so it must change together with the two tables.
    if (missing > 0) {
        engine::logError("MainScene: " + std::to_string(missing) + " of 15 audio clips are missing under " +
                         (e.resources().root() / "Audio").string());
    }
}

}  // namespace app
