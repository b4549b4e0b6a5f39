// The web layer's memory and page import for its unit tests on this
// machine: an arena that grows like WebAssembly linear memory, up to a limit
// a test can set, and a console that collects what the layer hands the page.
#ifndef KORVANEL_TESTS_WEB_HOST_MEMORY_H
#define KORVANEL_TESTS_WEB_HOST_MEMORY_H

#include <cstdint>
#include <string>

namespace korvanel::web::host_memory {

// Memory starts out `initial` bytes long and can grow to `limit` bytes.
// Also forgets the console text and the heap's blocks.
void reset(uint64_t initial, uint64_t limit);

// How long memory is now.
uint64_t size();

// Everything the layer has handed to the page's console since `reset`.
const std::string& console();

}  // namespace korvanel::web::host_memory

#endif  // KORVANEL_TESTS_WEB_HOST_MEMORY_H
