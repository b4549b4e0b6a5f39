#include "web/base64.h"

namespace korvanel::web {

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t left = bytes.size() - at;
    uint32_t group = uint32_t(uint8_t(bytes[at])) << 16;
    if (left > 1) group |= uint32_t(uint8_t(bytes[at + 1])) << 8;
    if (left > 2) group |= uint32_t(uint8_t(bytes[at + 2]));
    text += alphabet[group >> 18];
    text += alphabet[(group >> 12) & 63];
    text += left > 1 ? alphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? alphabet[group & 63] : '=';
  }
  return text;
}

}  // namespace korvanel::web
