// A scene component that measures the frame rate and shows used heap memory,
// graphics memory and frame rate as cyan text over the screen:
//
//   Memory : 12.345 (MB)
//   MaxMemory : 0.000 (MB)
//   UpdateFps : 60.0
//
// The frame rate is the number of frames in the last full second of game
// time (a window ends once it has reached a second; the part beyond is
// dropped). Used heap is the allocator's figure (engine::usedHeapSize);
// graphics memory is what the host reports, 0 when it cannot tell. Numbers
// use '.' as decimal separator on every device. The monitor survives scene
// loads.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Component.h"
#include "engine/Handle.h"

namespace QuorvelKit {

class StatusMonitor : public engine::Component {
public:
    float MaxMemory = 0;
    float UseMemory = 0;
    std::int32_t FrameCount = 0;
    float FrameTime = 0;
    float FrameRate = 0;

    // The first live monitor of the scene (cached), or null.
    static StatusMonitor* Instance();

    void setMaxMemory();
    void setUseMemory();
    // One frame more in the measuring window.
    void setFrameRate();

    // Bytes to megabytes, in single precision.
    static float ToMegabytes(std::uint32_t bytes);
    // The overlay's text from the current fields.
    std::string OverlayText() const;

protected:
    void Awake() override;
    void Update() override;
    void OnDestroy() override;

private:
    void DrawOverlay();

    static inline engine::Handle<StatusMonitor> instance;
    int hookId_ = 0;
};

}  // namespace QuorvelKit
