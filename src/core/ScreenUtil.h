// Screen aspect helper.
#pragma once

class ScreenUtil {
public:
    // Width in pixels divided by height in pixels (1080 x 1920 gives 0.5625).
    static float GetAspect();
};
