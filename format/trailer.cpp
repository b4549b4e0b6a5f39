#include "format/trailer.h"

#include "format/bytes.h"

namespace korvanel::format {

void encode_trailer(uint8_t* trailer, const uint8_t* target_name, const uint8_t* info_text,
                    uint32_t ips_size) {
  for (uint32_t i = 0; i < target_name_size; ++i) trailer[target_name_offset + i] = target_name[i];
  for (uint32_t i = 0; i < info_text_size; ++i) trailer[info_text_offset + i] = info_text[i];
  store_u32_le(trailer + size_check_offset, ~ips_size);
  store_u32_le(trailer + ips_size_offset, ips_size);
}

uint32_t trailer_size_check(const uint8_t* trailer) {
  return load_u32_le(trailer + size_check_offset);
}

uint32_t trailer_ips_size(const uint8_t* trailer) { return load_u32_le(trailer + ips_size_offset); }

bool trailer_passes(const uint8_t* trailer) {
  return size_check_passes(trailer_size_check(trailer), trailer_ips_size(trailer));
}

}  // namespace korvanel::format
