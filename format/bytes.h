// Explicit little- and big-endian encoding of the fixed-width numbers in the
// patch formats. Numbers are always taken apart and put together byte by byte,
// so the layouts do not depend on the host's byte order or struct packing.
#ifndef KORVANEL_FORMAT_BYTES_H
#define KORVANEL_FORMAT_BYTES_H

#include <stdint.h>

namespace korvanel::format {

// load_u32_le always inlined, for the loops that load a number each step:
// the programs linked whole keep load_u32_le itself out of line, and a call
// each step costs them (one per four bytes made the guard's check of a dense
// patch 3 ms slower per 16 MiB).
[[gnu::always_inline]] inline uint32_t load_u32_le_inlined(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

inline uint32_t load_u32_le(const uint8_t* bytes) { return load_u32_le_inlined(bytes); }

inline uint16_t load_u16_le(const uint8_t* bytes) {
  return uint16_t(bytes[0] | bytes[1] << 8);
}

inline uint64_t load_u64_le(const uint8_t* bytes) {
  return uint64_t(load_u32_le(bytes)) | uint64_t(load_u32_le(bytes + 4)) << 32;
}

inline void store_u32_le(uint8_t* bytes, uint32_t value) {
  bytes[0] = uint8_t(value);
  bytes[1] = uint8_t(value >> 8);
  bytes[2] = uint8_t(value >> 16);
  bytes[3] = uint8_t(value >> 24);
}

inline void store_u16_le(uint8_t* bytes, uint16_t value) {
  bytes[0] = uint8_t(value);
  bytes[1] = uint8_t(value >> 8);
}

inline void store_u64_le(uint8_t* bytes, uint64_t value) {
  store_u32_le(bytes, uint32_t(value));
  store_u32_le(bytes + 4, uint32_t(value >> 32));
}

inline uint16_t load_u16_be(const uint8_t* bytes) {
  return uint16_t(bytes[0] << 8 | bytes[1]);
}

// Its first two bytes as one big-endian number, which compilers load with
// one swap of a 16-bit word, then the third.
inline uint32_t load_u24_be(const uint8_t* bytes) {
  return uint32_t(load_u16_be(bytes)) << 8 | uint32_t(bytes[2]);
}

// The number whose little-endian bytes are the first four characters of
// `text`: a magic number of four characters tested with one load and one
// compare (load_u32_le(bytes) == u32_le_of(magic)) instead of a loop.
constexpr uint32_t u32_le_of(const char* text) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
         uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

// True when the `count` bytes equal the first `count` characters of `text`,
// letter case included.
inline bool bytes_equal(const uint8_t* bytes, const char* text, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (bytes[i] != uint8_t(text[i])) return false;
  }
  return true;
}

}  // namespace korvanel::format

#endif  // KORVANEL_FORMAT_BYTES_H
