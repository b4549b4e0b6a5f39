// Builders of IPS streams, trailers and patch executables for tests, written
// independently of the code under test, plus a simple in-memory IPS applier
// to compare results with.
#ifndef KORVANEL_TESTS_SUPPORT_IPS_BUILDER_H
#define KORVANEL_TESTS_SUPPORT_IPS_BUILDER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace korvanel::testing {

using Bytes = std::vector<uint8_t>;

struct Record {
  uint32_t offset = 0;
  Bytes data;               // a plain record's bytes; empty for a run
  uint16_t run_length = 0;  // a run record's length (when data is empty)
  uint8_t fill = 0;
};

inline Record plain(uint32_t offset, Bytes data) { return Record{offset, std::move(data), 0, 0}; }
inline Record run(uint32_t offset, uint16_t length, uint8_t fill) {
  return Record{offset, {}, length, fill};
}

// "PATCH", the records, "EOF".
inline Bytes ips_stream(const std::vector<Record>& records) {
  Bytes out{'P', 'A', 'T', 'C', 'H'};
  for (const Record& r : records) {
    out.push_back(uint8_t(r.offset >> 16));
    out.push_back(uint8_t(r.offset >> 8));
    out.push_back(uint8_t(r.offset));
    const size_t size = r.data.size();
    out.push_back(uint8_t(size >> 8));
    out.push_back(uint8_t(size));
    if (size != 0) {
      out.insert(out.end(), r.data.begin(), r.data.end());
    } else {
      out.push_back(uint8_t(r.run_length >> 8));
      out.push_back(uint8_t(r.run_length));
      out.push_back(r.fill);
    }
  }
  out.insert(out.end(), {'E', 'O', 'F'});
  return out;
}

// The 16-byte target_name field as the maker lays it out.
inline Bytes name_field(const std::string& name) {
  Bytes field(16, 0);
  for (size_t i = 0; i < name.size(); ++i) field[i] = uint8_t(name[i]);
  field[name.size() + 1] = '$';
  return field;
}

// The 80-byte info_text field as the maker lays it out.
inline Bytes info_field(const std::string& line) {
  Bytes field(80, ' ');
  const size_t kept = line.size() < 77 ? line.size() : 77;
  for (size_t i = 0; i < kept; ++i) field[i] = uint8_t(line[i]);
  if (line.size() <= 76) field[line.size()] = 0;
  field[77] = '\r';
  field[78] = '\n';
  field[79] = '$';
  return field;
}

inline void store_u32_le(Bytes& out, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) out[at + i] = uint8_t(value >> (8 * i));
}

// A stub that reads as a PE file, `size` bytes of 0xCC but for its headers:
// "MZ", the end of its sections' file data at 0x38 (its own length),
// e_lfanew at 0x3C (pe_like_header), "PE\0\0" there, a PE32 optional
// header's magic 24 bytes behind it and 5 data directories, all empty, the
// last the certificate table's (pe_like_certificate_entry).
inline constexpr size_t pe_like_header = 0x40;
inline constexpr size_t pe_like_certificate_entry = pe_like_header + 24 + 96 + 4 * 8;
inline Bytes pe_like_stub(uint32_t size) {
  Bytes b(size, 0xCC);
  b[0] = 'M';
  b[1] = 'Z';
  store_u32_le(b, 0x38, size);
  store_u32_le(b, 0x3C, pe_like_header);
  store_u32_le(b, pe_like_header, 0x4550);
  b[pe_like_header + 24] = 0x0B;
  b[pe_like_header + 25] = 0x01;
  store_u32_le(b, pe_like_header + 24 + 92, 5);
  for (size_t d = 0; d < 5 * 8; d += 4) store_u32_le(b, pe_like_header + 24 + 96 + d, 0);
  return b;
}

// CRC-32 (reflected 0xEDB88320), bit by bit: no table to share a fault with
// the code under test.
inline uint32_t reference_crc32(const Bytes& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? crc >> 1 ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// A record of the shape that stands between a stub and its stream: "KVRD",
// kind and version (16-bit), the whole length (32-bit, little-endian), the
// body, and the CRC-32 of all of it.
inline Bytes kvrd_record(uint16_t kind, uint16_t version, const Bytes& body) {
  // Sized once and filled in place, as the trailer below is, for GCC 12 at -O3.
  Bytes r(12 + body.size() + 4, 0);
  const uint8_t header[] = {'K', 'V', 'R', 'D', uint8_t(kind), uint8_t(kind >> 8),
                            uint8_t(version), uint8_t(version >> 8)};
  std::copy(std::begin(header), std::end(header), r.begin());
  store_u32_le(r, 8, uint32_t(r.size()));
  std::copy(body.begin(), body.end(), r.begin() + 12);
  store_u32_le(r, r.size() - 4, reference_crc32(Bytes(r.begin(), r.end() - 4)));
  return r;
}

// The trailer is sized once and filled in place: growing a copy of `name`
// byte by byte made GCC 12 at -O3 report a false -Warray-bounds.
inline Bytes trailer(const Bytes& name, const Bytes& info, uint32_t size_check, uint32_t ips_size) {
  Bytes out(name.size() + info.size() + 8);
  std::copy(name.begin(), name.end(), out.begin());
  std::copy(info.begin(), info.end(), out.begin() + std::ptrdiff_t(name.size()));
  store_u32_le(out, name.size() + info.size(), size_check);
  store_u32_le(out, name.size() + info.size() + 4, ips_size);
  return out;
}

inline Bytes patch_executable(const Bytes& stub, const Bytes& ips, const std::string& target,
                              const std::string& info) {
  Bytes out = stub;
  out.insert(out.end(), ips.begin(), ips.end());
  const Bytes t = trailer(name_field(target), info_field(info), ~uint32_t(ips.size()),
                          uint32_t(ips.size()));
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

// What applying `records` to `target` must give.
inline Bytes apply(Bytes target, const std::vector<Record>& records) {
  for (const Record& r : records) {
    const Bytes bytes = r.data.empty() ? Bytes(r.run_length, r.fill) : r.data;
    if (bytes.empty()) continue;
    if (target.size() < r.offset + bytes.size()) target.resize(r.offset + bytes.size(), 0);
    for (size_t i = 0; i < bytes.size(); ++i) target[r.offset + i] = bytes[i];
  }
  return target;
}

}  // namespace korvanel::testing

#endif  // KORVANEL_TESTS_SUPPORT_IPS_BUILDER_H
