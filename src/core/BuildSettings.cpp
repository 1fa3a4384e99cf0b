/*
 * Supplies the build's defaults and one mutable copy of them, made on the first call of current()
 * and shared by its callers.
 */
#include "core/BuildSettings.h"

BuildSettings BuildSettings::defaults() {
    return BuildSettings{QUORVEL_DEFAULT_MAIN_WEB_HOST, QUORVEL_DEFAULT_GAME_HOST,        QUORVEL_DEFAULT_SHOP_API_HOST,
                         QUORVEL_DEFAULT_SUPPORT_MAIL,  QUORVEL_DEFAULT_STORE_PACKAGE_ID, QUORVEL_DEFAULT_PUBLIC_KEY};
}

BuildSettings& BuildSettings::current() {
    static BuildSettings settings = defaults();
    return settings;
}
