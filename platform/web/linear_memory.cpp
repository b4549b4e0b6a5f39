// WebAssembly linear memory: memory 0, grown in pages of 64 KiB.
#include "platform/web/linear_memory.h"

// Placed by wasm-ld behind the static data and the stack.
extern "C" unsigned char __heap_base;

namespace korvanel::web::linear_memory {
namespace {
constexpr uint64_t page_size = 65536;
}

uintptr_t start() { return reinterpret_cast<uintptr_t>(&__heap_base); }

uint64_t end() { return uint64_t(__builtin_wasm_memory_size(0)) * page_size; }

bool grow(uint64_t bytes) {
  const uint64_t pages = (bytes + page_size - 1) / page_size;
  if (pages > UINT32_MAX) return false;
  return __builtin_wasm_memory_grow(0, uintptr_t(pages)) != uintptr_t(-1);
}

}  // namespace korvanel::web::linear_memory
