// Independent, deliberately plain models of what the maker and the Patcher
// must do with a given input, for the fuzz targets and sweeps to compare the real runs
// with. They work on whole byte vectors and share no code with the programs.
#ifndef KORVANEL_TESTS_SUPPORT_ORACLE_H
#define KORVANEL_TESTS_SUPPORT_ORACLE_H

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanel::oracle {

using Bytes = std::vector<uint8_t>;

inline uint32_t u32_le(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Applies an IPS record region (the bytes after "PATCH") to `target`. Returns
// nothing when the region does not close on "EOF" where an offset is due.
// The target never grows past `size_limit` (as under a file-size limit): a
// record that would cross it sets `*limit_reached`, and from there on nothing
// is written; the rest is still checked. The Patcher grows the target to its
// new length before the first record, so such a run leaves the target as it
// was: the caller takes the original then, not the bytes returned.
inline std::optional<Bytes> apply_records(const uint8_t* p, size_t size, Bytes target,
                                          size_t size_limit = SIZE_MAX, bool* limit_reached = nullptr) {
  size_t at = 0;
  bool stopped = false;
  auto left = [&] { return size - at; };
  for (;;) {
    if (left() < 3) return std::nullopt;
    const uint32_t offset = uint32_t(p[at]) << 16 | uint32_t(p[at + 1]) << 8 | p[at + 2];
    at += 3;
    if (offset == 0x454F46) {
      if (limit_reached != nullptr) *limit_reached = stopped;
      return target;
    }
    if (left() < 2) return std::nullopt;
    size_t count = size_t(p[at]) << 8 | p[at + 1];
    at += 2;
    // A run repeats one fill byte; a plain record's data follow it in place.
    const uint8_t* data = nullptr;
    uint8_t fill = 0;
    if (count == 0) {
      if (left() < 3) return std::nullopt;
      count = size_t(p[at]) << 8 | p[at + 1];
      fill = p[at + 2];
      at += 3;
    } else {
      if (left() < count) return std::nullopt;
      data = p + at;
      at += count;
    }
    if (count == 0 || stopped) continue;
    if (offset + count > size_limit) {
      stopped = true;
      continue;
    }
    if (target.size() < offset + count) target.resize(offset + count, 0);
    if (data != nullptr) {
      std::copy(data, data + count, target.begin() + offset);
    } else {
      std::fill(target.begin() + offset, target.begin() + offset + count, fill);
    }
  }
}

// CRC-32 (reflected 0xEDB88320), bit by bit.
inline uint32_t crc32_of(const uint8_t* p, size_t size) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? crc >> 1 ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// What the records from `from` to `to` in `file` say of `target`: "" to
// patch it, or the text the Patcher ends with: the invalid-patch text for a
// record whose CRC fails or a guard of another version or shape, the
// already-patched or wrong-file text for a guard the target is the result of,
// or not the original (nor a half-done state) of. The guard's positions are
// the union of its ranges; the last guard counts.
inline std::string judge_records(const Bytes& file, int64_t from, int64_t to, const Bytes& target,
                                 const std::string& invalid) {
  const uint8_t* guard = nullptr;
  int64_t guard_length = 0;
  for (int64_t at = from; at < to;) {
    const int64_t length = int64_t(u32_le(file.data() + at + 8));
    if (crc32_of(file.data() + at, size_t(length - 4)) != u32_le(file.data() + at + length - 4)) {
      return invalid;
    }
    if ((file[size_t(at) + 4] | file[size_t(at) + 5] << 8) == 1) {
      const int version = file[size_t(at) + 6] | file[size_t(at) + 7] << 8;
      if (version != 1 || length < 40 || (length - 40) % 8 != 0) return invalid;
      guard = file.data() + at;
      guard_length = length;
    }
    at += length;
  }
  if (guard == nullptr) return "";
  const auto u64_at = [&](int at) { return uint64_t(u32_le(guard + at)) | uint64_t(u32_le(guard + at + 4)) << 32; };
  const uint64_t original_length = u64_at(12);
  const uint64_t result_length = u64_at(20);
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (int64_t r = 36; r + 4 < guard_length; r += 8) ranges.push_back({u32_le(guard + r), u32_le(guard + r + 4)});
  const auto written = [&](uint64_t position) {
    for (const auto& [start, end] : ranges) {
      if (start <= position && position < end) return true;
    }
    return false;
  };
  const uint64_t length = target.size();
  Bytes outside;
  Bytes inside;
  for (uint64_t i = 0; i < length; ++i) (written(i) ? inside : outside).push_back(target[i]);
  const uint32_t outside_crc = u32_le(guard + 28);
  const std::string wrong = "\r\nError: This is not the file this patch was made for.\r\n";
  if (length == result_length && crc32_of(outside.data(), outside.size()) == outside_crc &&
      crc32_of(inside.data(), inside.size()) == u32_le(guard + 32)) {
    return "\r\nThis file is already patched.\r\n";
  }
  if (length < original_length || length > result_length || result_length - length > 0x100FFFE) {
    return wrong;
  }
  for (uint64_t i = length; i < result_length; ++i) {
    if (!written(i)) outside.push_back(0);
  }
  return crc32_of(outside.data(), outside.size()) == outside_crc ? "" : wrong;
}

struct PatcherResult {
  std::string console;
  Bytes target;
  std::string target_name;  // the name the run opens, when it gets that far
};

// What one Patcher run over `file` (its own file) prints and leaves in the
// target `original`, which exists when `target_exists` and cannot grow past
// `size_limit` bytes.
inline PatcherResult run_patcher(const Bytes& file, const Bytes& original, bool target_exists,
                                 const std::string& name_if_any = {}, size_t size_limit = SIZE_MAX) {
  const std::string banner = "Marrowin v0.99\r\n";
  const std::string invalid = "\r\nError: It appears that this is not a vaild IPS patch.\r\n";
  PatcherResult r{banner, original, name_if_any};
  const int64_t length = int64_t(file.size());
  // Where the trailer ends: the file's end, or, in a PE file ("MZ", and at
  // e_lfanew "PE\0\0" and a PE32 optional header, its 160 header bytes and
  // the stub's end recorded at 0x38 inside the file), in front of the first
  // of the eight paddings whose ips_size puts the stream's start right behind
  // the stub and the "KVRD" records there: paddings in front of a signed
  // file's certificate table (data directory 4 of 5 or more describes a table
  // that ends the file and begins behind the stub), then in front of the
  // file's end.
  int64_t trailer_end = length;
  // The records between the stub and the stream when the trailer was found
  // behind them; whether a record's magic stands at a known stub's end.
  int64_t records_from = 0;
  int64_t records_to = 0;
  bool magic_at_stub_end = false;
  const auto u16_at = [&](int64_t at) { return file[size_t(at)] | file[size_t(at) + 1] << 8; };
  const auto u32_at = [&](int64_t at) { return int64_t(u32_le(file.data() + at)); };
  if (length >= 160 && length <= 0x80000000 && file[0] == 'M' && file[1] == 'Z') {
    const int64_t stub_end = u32_at(0x38);
    const int64_t pe = u32_at(0x3C);
    if (stub_end <= length - 104 && pe + 160 <= length && u32_at(pe) == 0x4550 &&
        u16_at(pe + 24) == 0x10B) {
      int64_t stream_at = stub_end;
      magic_at_stub_end = stub_end + 12 <= length - 104 &&
                          std::string(file.begin() + stub_end, file.begin() + stub_end + 4) == "KVRD";
      while (stream_at + 12 <= length - 104 &&
             std::string(file.begin() + stream_at, file.begin() + stream_at + 4) == "KVRD") {
        const int64_t record = u32_at(stream_at + 8);
        if (record < 16 || stream_at + record > length - 104) break;
        stream_at += record;
      }
      std::vector<int64_t> ends;
      const int64_t table = u32_at(pe + 152);
      if (u32_at(pe + 24 + 92) > 4 && table < length && table + u32_at(pe + 156) == length &&
          stub_end <= table) {
        ends.push_back(table);
      }
      ends.push_back(length);
      for (size_t e = 0; e < ends.size() && trailer_end == length; ++e) {
        for (int64_t padding = 0; padding < 8; ++padding) {
          const int64_t end = ends[e] - padding;
          if (end - 104 < stream_at) break;
          if (end - 104 - u32_at(end - 4) == stream_at) {
            trailer_end = end;
            records_from = stub_end;
            records_to = stream_at;
            break;
          }
        }
      }
    }
  }
  if (trailer_end < 104) return {r.console + invalid, original, {}};
  const uint8_t* trailer = file.data() + trailer_end - 104;
  const uint32_t size_check = u32_le(trailer + 96);
  const uint32_t ips_size = u32_le(trailer + 100);
  if ((size_check | ips_size) != 0xFFFFFFFFu) return {r.console + invalid, original, {}};

  std::string info(trailer + 16, trailer + 96);
  r.console += info.substr(0, info.find('$'));

  // The stream lies between the file's start and the trailer, within 2 GiB of
  // the file's end.
  const int64_t start = trailer_end - 104 - int64_t(ips_size);
  const bool header_ok = ips_size >= 5 && start >= 0 && length - start <= 0x80000000 &&
                         std::string(file.begin() + start, file.begin() + start + 5) == "PATCH";
  if (!header_ok) return {r.console + invalid, original, {}};

  std::string field(trailer, trailer + 16);
  const std::string shown = field.substr(0, field.find('$'));
  r.target_name = field.substr(0, field.find('\0'));
  r.console += "\r\nSearching for \"" + shown + "\"";
  if (!target_exists) {
    r.console += "\r\nError: Cannot find the file \"" + shown + "\".";
    return r;
  }
  const bool behind_stub = records_to != 0;
  if (!behind_stub && magic_at_stub_end) return {r.console + invalid, original, r.target_name};
  const std::string judged = judge_records(file, records_from, records_to, original, invalid);
  if (!judged.empty()) return {r.console + judged, original, r.target_name};
  r.console += "\r\n\r\nPatching...";
  // Records run from behind the header to the stream's end, never past the file's.
  const int64_t records = start + 5;
  const int64_t end = std::min<int64_t>(length, start + int64_t(ips_size));
  bool limit_reached = false;
  const auto patched =
      apply_records(file.data() + records, size_t(end - records), original, size_limit, &limit_reached);
  if (!patched) {
    r.console += invalid;
    return r;
  }
  if (limit_reached) {
    r.console += "\r\nError: Write error.\r\n";
    return r;
  }
  r.console += "OK\r\nFile patched sucessfully!\r\n";
  r.target = *patched;
  return r;
}

// The replies that standard input `input` gives, as the maker keeps them
// (their first `kept` characters): nothing for a reply the input ended
// before.
inline std::vector<std::optional<std::string>> replies(const std::string& input, size_t count,
                                                       size_t kept = 79) {
  std::string text;
  for (char c : input) {
    if (c != '\r') text.push_back(c);
  }
  std::vector<std::optional<std::string>> out;
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    if (at >= text.size()) {
      out.push_back(std::nullopt);
      continue;
    }
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, std::min<size_t>(end - at, kept)));
    at = end + 1;
  }
  return out;
}

}  // namespace korvanel::oracle

#endif  // KORVANEL_TESTS_SUPPORT_ORACLE_H
