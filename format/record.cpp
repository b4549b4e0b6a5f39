#include "format/record.h"

#include "format/bytes.h"

namespace korvanel::format {

bool read_record_header(const uint8_t* bytes, uint32_t room, RecordHeader& header) {
  header.kind = load_u16_le(bytes + record_kind_offset);
  header.version = load_u16_le(bytes + record_version_offset);
  header.length = load_u32_le(bytes + record_length_offset);
  static_assert(record_magic_size == 4);
  return load_u32_le(bytes) == u32_le_of(record_magic) &&
         header.length >= record_min_length && header.length <= room;
}

void encode_record_header(uint8_t* bytes, uint16_t kind, uint16_t version, uint32_t length) {
  for (uint32_t i = 0; i < record_magic_size; ++i) bytes[i] = uint8_t(record_magic[i]);
  store_u16_le(bytes + record_kind_offset, kind);
  store_u16_le(bytes + record_version_offset, version);
  store_u32_le(bytes + record_length_offset, length);
}

void encode_guard_fields(uint8_t* bytes, uint32_t range_count, uint64_t original_length,
                         uint64_t result_length, uint32_t outside_crc, uint32_t inside_crc) {
  encode_record_header(bytes, record_kind_guard, guard_version,
                       guard_fixed_size + range_count * guard_range_size);
  store_u64_le(bytes + guard_original_length_offset, original_length);
  store_u64_le(bytes + guard_result_length_offset, result_length);
  store_u32_le(bytes + guard_outside_crc_offset, outside_crc);
  store_u32_le(bytes + guard_inside_crc_offset, inside_crc);
}

}  // namespace korvanel::format
