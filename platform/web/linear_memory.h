// The memory the web layer keeps the page's files in: the part of the
// program's memory behind its static data and stack, which can grow. In the
// browser it is WebAssembly linear memory (linear_memory.cpp); the layer's
// unit tests put an array of their own behind it.
#ifndef KORVANEL_PLATFORM_WEB_LINEAR_MEMORY_H
#define KORVANEL_PLATFORM_WEB_LINEAR_MEMORY_H

#include <stdint.h>

namespace korvanel::web::linear_memory {

// The first byte free for files.
uintptr_t start();

// One past the last byte of memory as it is now. 64 bits wide because a
// 32-bit memory can reach 4 GiB, one past the largest 32-bit address.
uint64_t end();

// Makes memory at least `bytes` longer. False when it cannot grow that much;
// then it has not grown at all.
bool grow(uint64_t bytes);

}  // namespace korvanel::web::linear_memory

#endif  // KORVANEL_PLATFORM_WEB_LINEAR_MEMORY_H
