// The search of a PE file's certificate table behind the trailer, for the
// Patchers whose stub is a PE file.
#include "format/bytes.h"
#include "format/ips.h"
#include "format/pe.h"
#include "format/trailer.h"
#include "patcher/certificate_table.h"

namespace korvanel::patcher {
namespace {

using format::trailer_size;

// Two numbers of the own file's headers.
uint8_t probe[8];

// The number at `at` in probe, little-endian; always inlined, as a call to
// the shared loader costs the DOS Patcher more than the load itself.
[[gnu::always_inline]] inline uint32_t probe_u32(uint32_t at) {
  return format::load_u32_le(probe + at);
}

// Reads the 8 bytes of the own file `distance` bytes before its end into probe.
bool probe_back(os::Handle own, uint32_t distance) {
  return seek_back(own, distance) && os::read_exact(own, probe, sizeof probe);
}

}  // namespace

uint32_t certificate_table_size(os::Handle own, uint32_t file_size, uint32_t& stream_room) {
  constexpr uint32_t entry = format::certificate_entry_offset;
  constexpr uint32_t entry_size = format::directory_size;
  static_assert(sizeof probe == entry_size);
  if (file_size >= entry + entry_size && file_size <= max_seek_back) {
    if (!probe_back(own, file_size - format::mz_sections_end_offset)) return 0;
    const uint32_t stub_end = probe_u32(0);
    const uint32_t pe = probe_u32(4);
    if (format::pe_headers_fit(pe, entry, entry_size, file_size)) {
      if (!probe_back(own, file_size - pe - entry)) return 0;
      const uint32_t table = probe_u32(0);
      const uint32_t table_size = probe_u32(4);
      if (format::file_is_signed(stub_end, table, table_size, file_size) &&
          table - stub_end >= trailer_size + format::ips_header_size + format::ips_end_marker_size) {
        stream_room = table - trailer_size - stub_end;
        return table_size;
      }
    }
  }
  stream_room = 0;
  return 0;
}

}  // namespace korvanel::patcher
