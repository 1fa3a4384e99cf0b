// Memory figures of the running process.
#pragma once

#include <cstdint>

namespace engine {

// Bytes the process has taken from the allocator and not given back, from
// glibc's mallinfo2(): uordblks (in use in the heap arenas) plus hblkhd (large
// blocks mapped directly). Capped at 4 GiB - 1, the range of the figure.
std::uint32_t usedHeapSize();

}  // namespace engine
