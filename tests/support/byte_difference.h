// Where two buffers first differ, told in a few lines, for tests that compare
// whole files: a failing check then shows the offset, both sizes and a short
// window of each buffer around it, never megabytes of bytes. Plain C++, so
// that harnesses without GoogleTest use it too; same_bytes.h puts it into
// GoogleTest's checks.
#ifndef KORVANEL_TESTS_SUPPORT_BYTE_DIFFERENCE_H
#define KORVANEL_TESTS_SUPPORT_BYTE_DIFFERENCE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::testing {

// Bytes seen the same way whether a test holds them as text or as bytes.
inline std::string_view byte_view(std::string_view bytes) { return bytes; }
inline std::string_view byte_view(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Bytes shown as text, with every byte outside printable ASCII (and the
// backslash) as \xHH.
inline std::string escaped(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      text.push_back(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      text += escape;
    }
  }
  return text;
}

// How many bytes of each buffer the description shows on either side of the
// first difference.
inline constexpr size_t difference_window = 16;

// Empty when `actual` and `expected` hold the same bytes. Otherwise the
// offset of their first difference (the shorter one's length when it is a
// start of the other), both sizes, and the bytes from `difference_window`
// before that offset to `difference_window` after it in each, the window
// starting with "..." or ending with "..." where it cuts the buffer.
inline std::string byte_difference(std::string_view actual, std::string_view expected) {
  if (actual == expected) return {};
  const size_t common = std::min(actual.size(), expected.size());
  const size_t at = size_t(
      std::mismatch(actual.begin(), actual.begin() + common, expected.begin()).first -
      actual.begin());
  const size_t from = at > difference_window ? at - difference_window : 0;
  const auto window = [&](std::string_view bytes) {
    const size_t to = std::min(bytes.size(), at + difference_window + 1);
    const std::string_view shown = from < to ? bytes.substr(from, to - from) : std::string_view();
    return (from > 0 ? "..." : "") + escaped(shown) + (to < bytes.size() ? "..." : "");
  };
  char offset[48];
  std::snprintf(offset, sizeof offset, "%zu (0x%zX)", at, at);
  return std::string("first difference at byte ") + offset + "; sizes " +
         std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
         "\n  actual:   " + window(actual) + "\n  expected: " + window(expected);
}

}  // namespace korvanel::testing

#endif  // KORVANEL_TESTS_SUPPORT_BYTE_DIFFERENCE_H
