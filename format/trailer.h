// The patch trailer: the last 104 bytes of every patch executable, or, in
// one a signing tool signed afterwards, the 104 bytes in front of the tool's
// padding and certificate table (format/pe.h).
//
//   offset  bytes  field         content
//   0       16     target_name   name (0..12 chars), NUL, '$', NULs to the end
//   16      80     info_text     line (<= 77 chars), NUL if it fits, spaces,
//                                then CR LF '$' in bytes 77..79
//   96      4      size_check    bitwise complement of ips_size, little-endian
//   100     4      ips_size      length of the IPS stream, little-endian
//
// The IPS stream stands directly in front of the trailer, so it begins
// ips_size bytes before the trailer. Both text fields are
// '$'-terminated so the Patcher can print them with DOS function 09h; the
// target name also carries a NUL so it can be opened as a path.
#ifndef KORVANEL_FORMAT_TRAILER_H
#define KORVANEL_FORMAT_TRAILER_H

#include <stdint.h>

namespace korvanel::format {

inline constexpr uint32_t target_name_offset = 0;
inline constexpr uint32_t target_name_size = 16;
inline constexpr uint32_t info_text_offset = 16;
inline constexpr uint32_t info_text_size = 80;
inline constexpr uint32_t size_check_offset = 96;
inline constexpr uint32_t ips_size_offset = 100;
inline constexpr uint32_t trailer_size = 104;

static_assert(target_name_offset + target_name_size == info_text_offset);
static_assert(info_text_offset + info_text_size == size_check_offset);
static_assert(size_check_offset + 4 == ips_size_offset);
static_assert(ips_size_offset + 4 == trailer_size);

// The longest target name a trailer can carry: it leaves room for NUL and '$'.
inline constexpr uint32_t target_name_max_length = 12;
// The longest information line that reaches the trailer; bytes 77..79 hold
// CR, LF and '$'.
inline constexpr uint32_t info_text_max_length = 77;

// Writes the 104 trailer bytes: the given 16 name bytes and 80 info bytes as
// they are, then ~ips_size and ips_size.
void encode_trailer(uint8_t* trailer, const uint8_t* target_name, const uint8_t* info_text,
                    uint32_t ips_size);

uint32_t trailer_size_check(const uint8_t* trailer);
uint32_t trailer_ips_size(const uint8_t* trailer);

// The Patcher's acceptance test: every one of the 32 bits is set in size_check
// or in ips_size. Deliberately an OR, so hand-made trailers with both fields
// 0xFFFFFFFF also pass; every trailer the maker writes passes.
bool trailer_passes(const uint8_t* trailer);

// The same test of the two fields as numbers, for a caller that holds
// ips_size already (the Patcher, from the search for its trailer).
inline bool size_check_passes(uint32_t size_check, uint32_t ips_size) {
  return (size_check | ips_size) == 0xFFFFFFFFu;
}

}  // namespace korvanel::format

#endif  // KORVANEL_FORMAT_TRAILER_H
