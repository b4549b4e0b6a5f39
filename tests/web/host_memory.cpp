#include "tests/web/host_memory.h"

#include <algorithm>
#include <vector>

#include "platform/web/heap.h"
#include "platform/web/linear_memory.h"
#include "platform/web/page.h"

namespace korvanel::web {
namespace {

// Large enough for the biggest test file (a 16 MiB target grown by a record).
constexpr uint64_t arena_size = 24u << 20;
std::vector<uint8_t>& arena() {
  static std::vector<uint8_t> bytes(arena_size);
  return bytes;
}
uint64_t memory_size = 0;
uint64_t memory_limit = 0;
std::string console_text;

}  // namespace

namespace linear_memory {

uintptr_t start() { return reinterpret_cast<uintptr_t>(arena().data()); }

uint64_t end() { return start() + memory_size; }

bool grow(uint64_t bytes) {
  if (bytes > memory_limit - memory_size) return false;
  memory_size += bytes;
  return true;
}

}  // namespace linear_memory

namespace host_memory {

void reset(uint64_t initial, uint64_t limit) {
  memory_size = initial;
  memory_limit = limit < arena_size ? limit : arena_size;
  // Grown memory is zero in a browser; here it holds what the last test left.
  std::fill(arena().begin(), arena().end(), uint8_t(0xA5));
  console_text.clear();
  heap::reset();
}

uint64_t size() { return memory_size; }

const std::string& console() { return console_text; }

}  // namespace host_memory
}  // namespace korvanel::web

extern "C" void korvanel_console_output(const char* bytes, uint32_t count) {
  korvanel::web::console_text.append(bytes, count);
}
