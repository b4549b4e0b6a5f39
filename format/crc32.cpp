#include "format/crc32.h"

namespace korvanel::format {
namespace {

// The remainder of each byte value, built on the first call: a table in
// static storage that no constructor fills, as the freestanding programs run
// none.
uint32_t table[256];
bool table_built = false;

void build_table() {
  for (uint32_t value = 0; value < 256; ++value) {
    uint32_t remainder = value;
    for (int bit = 0; bit < 8; ++bit) {
      remainder = remainder >> 1 ^ (remainder & 1 ? 0xEDB88320u : 0);
    }
    table[value] = remainder;
  }
  table_built = true;
}

}  // namespace

uint32_t crc32(const uint8_t* bytes, uint32_t size) {
  if (!table_built) build_table();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < size; ++i) crc = crc >> 8 ^ table[(crc ^ bytes[i]) & 0xFF];
  return ~crc;
}

}  // namespace korvanel::format
