#include "platform/web/heap.h"

#include "platform/web/linear_memory.h"

namespace korvanel::web::heap {
namespace {

// Memory grows by at least this much at a time, so a file written piece by
// piece past its end asks for more memory rarely.
constexpr uint64_t minimum_growth = 1u << 20;

// One past the last block; 0 until the first reservation.
uint64_t top = 0;
// Where the last block starts.
uint64_t last_block = 0;

uint64_t first_free() {
  if (top == 0) top = linear_memory::start();
  return top;
}

// Makes memory reach at least `wanted`, growing by minimum_growth or more
// when it has to grow at all, or by exactly what is missing when that much
// more is refused.
bool reach(uint64_t wanted) {
  const uint64_t end = linear_memory::end();
  if (wanted <= end) return true;
  const uint64_t missing = wanted - end;
  return (missing < minimum_growth && linear_memory::grow(minimum_growth)) ||
         linear_memory::grow(missing);
}

}  // namespace

uint8_t* reserve(uint32_t size) {
  const uint64_t at = (first_free() + block_alignment - 1) / block_alignment * block_alignment;
  const uint64_t block_end = at + size;
  if (block_end > UINTPTR_MAX || !reach(block_end)) return nullptr;
  top = block_end;
  last_block = at;
  return reinterpret_cast<uint8_t*>(uintptr_t(at));
}

bool extend(uint8_t* block, uint32_t size, uint32_t new_size) {
  const uint64_t at = reinterpret_cast<uintptr_t>(block);
  if (top == 0 || at != last_block || at + size != top || new_size < size) return false;
  const uint64_t block_end = at + new_size;
  if (block_end > UINTPTR_MAX || !reach(block_end)) return false;
  top = block_end;
  return true;
}

void reset() {
  top = 0;
  last_block = 0;
}

}  // namespace korvanel::web::heap
