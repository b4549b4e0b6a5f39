#include "maker/guard.h"

#include "format/bytes.h"
#include "format/crc32.h"
#include "format/ips.h"
#include "format/record.h"
#include "platform/maker_services.h"

namespace korvanel::maker {
namespace {

using format::crc32;

// The window: `window_size` result bytes from `window_start`, and a bit per
// byte, set where a record writes.
uint8_t* window = nullptr;
uint8_t* written = nullptr;
uint32_t window_size = 0;

// What compute_guard found, for write_guard.
uint64_t original_length = 0;
uint64_t result_length = 0;
uint32_t outside_crc = 0;
uint32_t inside_crc = 0;
uint32_t range_count = 0;
uint32_t reach = 0;  // the records' furthest end

// One record of the stream: where it writes, and for a plain one where its
// data begin in the IPS file (a run's fill byte otherwise).
struct IpsRecord {
  uint32_t offset;
  uint32_t count;
  bool is_run;
  uint8_t fill;
};

// Reads the next record's fields from `ips`, which stands at them; false at
// the end marker (`end` true) or when the stream breaks off (`end` false).
bool next_record(os::Handle ips, IpsRecord& record, bool& end) {
  uint8_t fields[format::ips_offset_size + format::ips_size_field_size + format::ips_run_fields_size];
  end = false;
  if (!os::read_exact(ips, fields, format::ips_offset_size)) return false;
  record.offset = format::load_u24_be(fields);
  if (record.offset == format::ips_end_offset) {
    end = true;
    return false;
  }
  if (!os::read_exact(ips, fields, format::ips_size_field_size)) return false;
  record.count = format::load_u16_be(fields);
  record.is_run = record.count == 0;
  if (record.is_run) {
    if (!os::read_exact(ips, fields, format::ips_run_fields_size)) return false;
    record.count = format::load_u16_be(fields);
    record.fill = fields[2];
  }
  return true;
}

// Moves `ips` `distance` bytes on.
bool skip(os::Handle ips, uint32_t distance) {
  uint32_t position = 0;
  return distance == 0 || os::seek(ips, os::Origin::current, int32_t(distance), position);
}

// One pass over the stream for the window from `start`: marks the positions
// the records write in it or, when `apply` (always after a marking pass over
// the same window), writes their bytes over the window's. With `start` 0 and
// no apply, also finds the reach. False when the stream does not parse.
bool pass(os::Handle ips, uint32_t start, bool apply, bool find_reach) {
  uint32_t position = 0;
  if (!os::seek(ips, os::Origin::start, int32_t(format::ips_header_size), position)) return false;
  for (;;) {
    IpsRecord record{};
    bool end = false;
    if (!next_record(ips, record, end)) return end;
    const uint32_t record_end = record.offset + record.count;
    if (find_reach && record.count != 0 && record_end > reach) reach = record_end;
    // The part of the record inside the window.
    const uint32_t window_end = start + window_size;
    const uint32_t from = record.offset > start ? record.offset : start;
    const uint32_t to = record_end < window_end ? record_end : window_end;
    uint32_t data_before = 0;  // plain data bytes in front of the part
    uint32_t data_left = record.is_run ? 0 : record.count;
    if (from < to) {
      if (!apply) {
        for (uint32_t p = from; p < to; ++p) written[(p - start) / 8] |= uint8_t(1u << ((p - start) % 8));
      }
      if (apply && record.is_run) {
        for (uint32_t p = from; p < to; ++p) window[p - start] = record.fill;
      } else if (apply) {
        data_before = from - record.offset;
        if (!skip(ips, data_before)) return false;
        for (uint32_t p = from; p < to;) {
          const uint32_t piece = to - p < 0xFFFF ? to - p : 0xFFFF;
          if (!os::read_exact(ips, window + (p - start), uint16_t(piece))) return false;
          p += piece;
        }
        data_left = record_end - to;
      }
    }
    if (!skip(ips, data_left)) return false;
  }
}

bool is_written(uint32_t index) { return (written[index / 8] >> (index % 8) & 1) != 0; }

// Calls `run(from, to, inside)` for each stretch of the window's first
// `count` positions that lies wholly inside or wholly outside the written
// positions, in order.
template <class Run>
void for_each_stretch(uint32_t count, Run&& run) {
  for (uint32_t from = 0; from < count;) {
    const bool inside = is_written(from);
    uint32_t to = from + 1;
    // Whole bitmap bytes of the same kind at once.
    while (to < count) {
      if (to % 8 == 0 && count - to >= 8 && written[to / 8] == (inside ? 0xFF : 0)) {
        to += 8;
      } else if (is_written(to) == inside) {
        ++to;
      } else {
        break;
      }
    }
    run(from, to, inside);
    from = to;
  }
}

void clear_bits() {
  for (uint32_t i = 0; i < window_size / 8; ++i) written[i] = 0;
}

// The windows that cover the reach.
uint32_t window_count() { return reach == 0 ? 0 : (reach - 1) / window_size + 1; }

}  // namespace

GuardOutcome compute_guard(os::Handle ips, os::Handle original) {
  os::guard_window(window, written, window_size);
  reach = 0;
  outside_crc = inside_crc = 0;
  range_count = 0;
  uint32_t original_inside_crc = 0;
  uint64_t length = 0;
  bool original_ended = false;
  bool last_was_written = false;  // the previous window's last position
  uint32_t position = 0;
  if (!os::seek(original, os::Origin::start, 0, position)) return GuardOutcome::original_unreadable;
  clear_bits();
  if (!pass(ips, 0, false, true)) return GuardOutcome::ips_invalid;

  const uint32_t windows = window_count();
  for (uint32_t w = 0; w < windows; ++w) {
    const uint32_t start = w * window_size;
    // The original's bytes of the window, zeros past its end.
    uint32_t filled = 0;
    while (!original_ended && filled < window_size) {
      const uint32_t left = window_size - filled;
      uint16_t got = 0;
      if (!os::read(original, window + filled, uint16_t(left < 0xFFFF ? left : 0xFFFF), got)) {
        return GuardOutcome::original_unreadable;
      }
      original_ended = got == 0;
      filled += got;
    }
    length += filled;
    for (uint32_t i = filled; i < window_size; ++i) window[i] = 0;
    if (w != 0) {
      clear_bits();
      if (!pass(ips, start, false, false)) return GuardOutcome::ips_invalid;
    }
    // Positions at or past the result's end are in no sum. The result's
    // length is known in this window when the original ended in it or
    // before; otherwise the window lies wholly in front of the original's end.
    uint32_t counted = window_size;
    if (original_ended) {
      const uint64_t end = length > reach ? length : reach;
      counted = end - start < window_size ? uint32_t(end - start) : window_size;
    }
    for_each_stretch(counted, [&](uint32_t from, uint32_t to, bool inside) {
      if (inside) original_inside_crc = crc32(original_inside_crc, window + from, to - from);
    });
    if (!pass(ips, start, true, false)) return GuardOutcome::ips_invalid;
    for_each_stretch(counted, [&](uint32_t from, uint32_t to, bool inside) {
      uint32_t& crc = inside ? inside_crc : outside_crc;
      crc = crc32(crc, window + from, to - from);
      if (inside && !(from == 0 && last_was_written)) ++range_count;
    });
    last_was_written = counted != 0 && is_written(counted - 1);
  }
  // Past the reach the original is only read and summed.
  while (!original_ended) {
    uint16_t got = 0;
    if (!os::read(original, window, uint16_t(window_size < 0xFFFF ? window_size : 0xFFF8), got)) {
      return GuardOutcome::original_unreadable;
    }
    original_ended = got == 0;
    outside_crc = crc32(outside_crc, window, got);
    length += got;
  }
  original_length = length;
  result_length = length > reach ? length : reach;
  if (result_length == original_length && inside_crc == original_inside_crc) {
    return GuardOutcome::unchanged;
  }
  return GuardOutcome::made;
}

uint32_t guard_length() {
  return format::guard_fixed_size + range_count * format::guard_range_size;
}

bool write_guard(os::Handle ips, os::Handle output, GuardWrite write) {
  uint8_t fields[format::guard_ranges_offset];
  format::encode_guard_fields(fields, range_count, original_length, result_length, outside_crc,
                              inside_crc);
  uint32_t crc = crc32(0, fields, format::guard_ranges_offset);
  if (!write(output, fields, format::guard_ranges_offset)) return false;
  // The ranges, window by window; a stretch that reaches a window's end goes
  // out when it ends, as it may go on in the next.
  const uint32_t windows = window_count();
  uint32_t open_start = 0;
  bool open = false;
  uint8_t range[format::guard_range_size];
  const auto put = [&](uint32_t start, uint32_t end) {
    format::store_u32_le(range, start);
    format::store_u32_le(range + 4, end);
    crc = crc32(crc, range, format::guard_range_size);
    return write(output, range, format::guard_range_size);
  };
  for (uint32_t w = 0; w < windows; ++w) {
    const uint32_t start = w * window_size;
    // One window still holds its bits from compute_guard.
    if (windows != 1) {
      clear_bits();
      if (!pass(ips, start, false, false)) return false;
    }
    const uint32_t counted = reach - start < window_size ? reach - start : window_size;
    bool ok = true;
    for_each_stretch(counted, [&](uint32_t from, uint32_t to, bool inside) {
      if (!inside) {
        if (open) ok = ok && put(open_start, start + from);
        open = false;
      } else if (!open) {
        open = true;
        open_start = start + from;
      }
      (void)to;
    });
    if (!ok) return false;
  }
  if (open && !put(open_start, reach)) return false;
  format::store_u32_le(range, crc);
  return write(output, range, format::record_crc_size);
}

}  // namespace korvanel::maker
