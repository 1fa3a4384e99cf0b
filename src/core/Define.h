// The app's constants, in their declared order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Fixed texts and numbers gathered in one place, so that code sharing a key spells it once. Nearly
// all are compile-time string views, which need an explicit conversion where a std::string is
// wanted, as the scene list shows.
class Define {
public:
    static constexpr std::string_view APP_VERSION = "1.0.0";
    static constexpr std::string_view APP_VERSION_DEVEL = "1.0.0";
    static constexpr int APP_FPS = 60;

private:
    static constexpr std::string_view SCENE_PATH = "Scenes/";
    static constexpr std::string_view SCENE_PATH_MAIN = "Main";

public:
    // Holds one entry, "Scenes/Main", joined from the two private parts. They must stay declared
    // above it, because the initializer of a static member sees only names declared earlier in the
    // class.
    static inline const std::vector<std::string> BUILD_SCENES{std::string(SCENE_PATH) + std::string(SCENE_PATH_MAIN)};

    static constexpr std::string_view RESULT_KEY_RECEIPT_DATA = "receipt_data";
    static constexpr std::string_view RESULT_KEY_SHOP_DATA = "shop_data";
    static constexpr std::string_view RESULT_KEY_SERVICE_POINT = "service_point";
    static constexpr std::string_view RESULT_KEY_ERROR_CODE = "error_code";

    static constexpr std::string_view PREFS_KEY_WEBVIEW_UID = "webv_uid";
    static constexpr std::string_view PREFS_KEY_PRODUCT_ID = "product_id";
    static constexpr std::string_view PREFS_KEY_PAYLOAD = "payload";
    static constexpr std::string_view PREFS_KEY_RECEIPT = "receipt";
    static constexpr std::string_view PREFS_KEY_SIGNED_DADA = "signed_data";
    static constexpr std::string_view PREFS_KEY_SIGNATURE = "signature";

    static constexpr std::string_view HEADER_KEY_SESSION_ID = "session_id";
    // The same text as PREFS_KEY_WEBVIEW_UID but a constant of its own, so changing one leaves the
    // other as it is.
    static constexpr std::string_view HEADER_KEY_WEBVIEW_UID = "webv_uid";
    static constexpr std::string_view HEADER_KEY_TERMINAL_TYPE = "terminal_type";
    static constexpr std::string_view HEADER_KEY_APP_VERSION = "app_version";
    static constexpr std::string_view HEADER_KEY_OS_VERSION = "os_version";
    static constexpr std::string_view HEADER_KEY_DEVICE_MODEL = "device_model";
};
