/*
 * Adds the allocator's counts in size_t before narrowing, so a huge heap reads as the maximum
 * instead of wrapping.
 */
#include "engine/Profiler.h"

#include <malloc.h>

#include <limits>

namespace engine {

std::uint32_t usedHeapSize() {
    const struct mallinfo2 mi = mallinfo2();
    const std::size_t used = mi.uordblks + mi.hblkhd;
    constexpr std::size_t cap = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(used < cap ? used : cap);
}

}  // namespace engine
