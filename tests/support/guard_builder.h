// Builders of the records a patch executable carries between its stub and
// its IPS stream, for tests: written from the record's definition
// (format/record.h) straight over whole byte vectors, independently of the
// maker's windows and the Patcher's walk.
#ifndef KORVANEL_TESTS_SUPPORT_GUARD_BUILDER_H
#define KORVANEL_TESTS_SUPPORT_GUARD_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ips_builder.h"

namespace korvanel::testing {

inline void append_le(Bytes& out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Which positions the records write (a run of length 0 writes none).
inline std::vector<bool> written_positions(const std::vector<Record>& records) {
  std::vector<bool> written;
  for (const Record& r : records) {
    const size_t size = r.data.empty() ? r.run_length : r.data.size();
    if (written.size() < r.offset + size) written.resize(r.offset + size, false);
    for (size_t i = 0; i < size; ++i) written[r.offset + i] = true;
  }
  return written;
}

// The guard's body for the patch `records` made for `original`.
inline Bytes guard_body(const Bytes& original, const std::vector<Record>& records) {
  const Bytes result = apply(original, records);
  std::vector<bool> in_u = written_positions(records);
  in_u.resize(result.size(), false);
  Bytes outside;
  Bytes inside;
  for (size_t i = 0; i < result.size(); ++i) (in_u[i] ? inside : outside).push_back(result[i]);
  Bytes body;
  append_le(body, original.size(), 8);
  append_le(body, result.size(), 8);
  append_le(body, reference_crc32(outside), 4);
  append_le(body, reference_crc32(inside), 4);
  for (size_t i = 0; i < in_u.size(); ++i) {
    if (!in_u[i] || (i != 0 && in_u[i - 1])) continue;
    size_t end = i;
    while (end < in_u.size() && in_u[end]) ++end;
    append_le(body, i, 4);
    append_le(body, end, 4);
  }
  return body;
}

inline Bytes guard_record(const Bytes& original, const std::vector<Record>& records) {
  return kvrd_record(1, 1, guard_body(original, records));
}

// A patch executable with `records_bytes` between the stub and the stream.
inline Bytes patch_executable_with_records(const Bytes& stub, const Bytes& records_bytes,
                                           const Bytes& ips, const std::string& target,
                                           const std::string& info) {
  Bytes front = stub;
  front.insert(front.end(), records_bytes.begin(), records_bytes.end());
  return patch_executable(front, ips, target, info);
}

}  // namespace korvanel::testing

#endif  // KORVANEL_TESTS_SUPPORT_GUARD_BUILDER_H
