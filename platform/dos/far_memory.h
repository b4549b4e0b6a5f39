// Access to memory outside the program's own segment: the environment block
// DOS built for the program, and the record buffer's segment. The compiled
// code can only address its own segment, so these go through ES.
#ifndef KORVANEL_PLATFORM_DOS_FAR_MEMORY_H
#define KORVANEL_PLATFORM_DOS_FAR_MEMORY_H

#include <stdint.h>

namespace korvanel::dos {

// The byte at segment:offset. The offset is in BX, one of the registers a
// 16-bit address takes, so the load needs neither an address-size prefix nor
// the offset widened to 32 bits.
inline uint8_t load_far_byte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w[segment], %%es\n\t"
      "movb %%es:(%w[offset]), %[value]\n\t"
      "popw %%es"
      : [value] "=q"(value)
      : [segment] "r"(segment), [offset] "b"(offset)
      : "memory");
  return value;
}

// The little-endian word at segment:offset, loaded as load_far_byte loads
// a byte.
inline uint16_t load_far_word(uint16_t segment, uint16_t offset) {
  uint16_t value;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w[segment], %%es\n\t"
      "movw %%es:(%w[offset]), %[value]\n\t"
      "popw %%es"
      : [value] "=r"(value)
      : [segment] "r"(segment), [offset] "b"(offset)
      : "memory");
  return value;
}

// Sets the first `count` bytes of `segment` to `value`. The counter and the
// destination are passed zero-extended, so the string instruction does the
// same whether it counts in CX:DI or in ECX:EDI.
inline void fill_far(uint16_t segment, uint8_t value, uint16_t count) {
  uint32_t destination = 0;
  uint32_t remaining = count;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w[segment], %%es\n\t"
      "rep stosb\n\t"
      "popw %%es"
      : "+D"(destination), "+c"(remaining)
      : "a"(value), [segment] "r"(segment)
      : "memory");
}

}  // namespace korvanel::dos

#endif  // KORVANEL_PLATFORM_DOS_FAR_MEMORY_H
