// Access to memory outside the program's own segment: the environment block
// DOS built for the program, and the record buffer's segment. The compiled
// code can only address its own segment, so these go through ES.
#ifndef KORVANEL_PLATFORM_DOS_FAR_MEMORY_H
#define KORVANEL_PLATFORM_DOS_FAR_MEMORY_H

#include <stdint.h>

namespace korvanel::dos {

// The byte (Value uint8_t) or little-endian word (uint16_t) at
// segment:offset; the assembler takes the load's size from the register.
// The offset is in BX, one of the registers a 16-bit address takes, so the
// load needs neither an address-size prefix nor the offset widened to 32 bits.
template <typename Value>
inline Value load_far(uint16_t segment, uint16_t offset) {
  static_assert(sizeof(Value) == 1 || sizeof(Value) == 2, "a byte or a word");
  Value value;
  asm volatile inline(
      "pushw %%es\n\t"
      "movw %w[segment], %%es\n\t"
      "mov %%es:(%w[offset]), %[value]\n\t"
      "popw %%es"
      : [value] "=q"(value)
      : [segment] "r"(segment), [offset] "b"(offset)
      : "memory");
  return value;
}

inline uint8_t load_far_byte(uint16_t segment, uint16_t offset) {
  return load_far<uint8_t>(segment, offset);
}

inline uint16_t load_far_word(uint16_t segment, uint16_t offset) {
  return load_far<uint16_t>(segment, offset);
}

// Sets the first `count` bytes of `segment` to `value`. The counter and the
// destination are passed zero-extended, so the string instruction does the
// same whether it counts in CX:DI or in ECX:EDI.
inline void fill_far(uint16_t segment, uint8_t value, uint16_t count) {
  uint32_t destination = 0;
  uint32_t remaining = count;
  asm volatile inline(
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
