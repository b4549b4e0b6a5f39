// Builders of the records a patch executable carries between its stub and
// its IPS stream, for tests: written from the record's definition
// (format/record.h) straight over whole byte vectors, independently of the
// maker's windows and the Patcher's walk.
#ifndef KORVANEL_TESTS_SUPPORT_GUARD_BUILDER_H
#define KORVANEL_TESTS_SUPPORT_GUARD_BUILDER_H

#include <array>
#include <cstdint>
#include <cstdlib>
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

// The CRC-32 register, as reference_crc32 keeps it (before its last
// inversion), after the bytes [bytes, bytes + count) go through it bit by bit.
inline uint32_t crc_register_over(uint32_t crc, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? crc >> 1 ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// The same register after `count` zero bytes, without a step per byte: a
// zero byte's steps are a linear map of the register, a 32 x 32 matrix over
// GF(2) (each column the image of one bit), and `count` of them are that
// matrix's powers of two multiplied together, so GiB of zeros cost 64
// squarings.
inline uint32_t crc_register_after_zeros(uint32_t crc, uint64_t count) {
  using Matrix = std::array<uint32_t, 32>;
  const auto times = [](const Matrix& m, uint32_t vector) {
    uint32_t out = 0;
    for (int bit = 0; bit < 32; ++bit) {
      if ((vector >> bit & 1) != 0) out ^= m[size_t(bit)];
    }
    return out;
  };
  Matrix power{};
  const uint8_t zero = 0;
  for (int bit = 0; bit < 32; ++bit) {
    // The steps of crc_register_over, over the register's one bit alone.
    power[size_t(bit)] = crc_register_over(uint32_t(1) << bit, &zero, 1);
  }
  for (; count != 0; count >>= 1) {
    if ((count & 1) != 0) crc = times(power, crc);
    Matrix squared{};
    for (size_t bit = 0; bit < 32; ++bit) squared[bit] = times(power, power[bit]);
    power = squared;
  }
  return crc;
}

// The guard's body for the patch `records` made for an original of `head`,
// then `zeros` zero bytes, then `tail` (a sparse file of any length, with
// none of them the whole original is `head`). With zeros or a tail the
// records must write inside `head`.
inline Bytes guard_body(const Bytes& head, const std::vector<Record>& records, uint64_t zeros = 0,
                        const Bytes& tail = {}) {
  const Bytes result = apply(head, records);
  if ((zeros != 0 || !tail.empty()) && result.size() != head.size()) std::abort();
  std::vector<bool> in_u = written_positions(records);
  in_u.resize(result.size(), false);
  uint32_t outside = 0xFFFFFFFF;
  uint32_t inside = 0xFFFFFFFF;
  for (size_t i = 0; i < result.size(); ++i) {
    uint32_t& crc = in_u[i] ? inside : outside;
    crc = crc_register_over(crc, &result[i], 1);
  }
  outside = crc_register_after_zeros(outside, zeros);
  outside = crc_register_over(outside, tail.data(), tail.size());
  const uint64_t tail_length = zeros + tail.size();
  Bytes body;
  append_le(body, head.size() + tail_length, 8);
  append_le(body, result.size() + tail_length, 8);
  append_le(body, ~outside, 4);
  append_le(body, ~inside, 4);
  for (size_t i = 0; i < in_u.size(); ++i) {
    if (!in_u[i] || (i != 0 && in_u[i - 1])) continue;
    size_t end = i;
    while (end < in_u.size() && in_u[end]) ++end;
    append_le(body, i, 4);
    append_le(body, end, 4);
  }
  return body;
}

inline Bytes guard_record(const Bytes& head, const std::vector<Record>& records,
                          uint64_t zeros = 0, const Bytes& tail = {}) {
  return kvrd_record(1, 1, guard_body(head, records, zeros, tail));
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
