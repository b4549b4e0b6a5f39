// Base64 (RFC 4648, with '=' padding), the form in which the page's script
// carries the program modules and the stubs: a script opened from a file
// cannot fetch a neighbouring file, but it can decode a string it holds.
#ifndef KORVANEL_WEB_BASE64_H
#define KORVANEL_WEB_BASE64_H

#include <stdint.h>

#include <string>
#include <string_view>

namespace korvanel::web {

// The base64 text of `bytes`: 4 characters for every 3 bytes or part of them.
std::string base64_encode(std::string_view bytes);

}  // namespace korvanel::web

#endif  // KORVANEL_WEB_BASE64_H
