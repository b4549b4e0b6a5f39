// The static storage that a platform gives the maker's guard computation
// (os::guard_window, platform/maker_services.h): one template, so that each
// platform says only how large its window is.
#ifndef KORVANEL_PLATFORM_GUARD_WINDOW_H
#define KORVANEL_PLATFORM_GUARD_WINDOW_H

#include <stdint.h>

#include "format/record.h"

namespace korvanel::os {

// A window for the IPS records' whole reach, rounded up to a multiple of 8:
// the maker then reads the stream only twice. Its storage costs the
// program's file no bytes.
inline constexpr uint32_t whole_reach_window_size = (format::ips_reach_limit + 7) / 8 * 8;

// `window_size` bytes and their bitmap, static.
template <uint32_t window_size>
struct StaticGuardWindow {
  static_assert(window_size >= 8 && window_size % 8 == 0);
  static inline uint8_t bytes[window_size];
  static inline uint8_t bits[window_size / 8];

  static void give(uint8_t*& bytes_out, uint8_t*& bits_out, uint32_t& size) {
    bytes_out = bytes;
    bits_out = bits;
    size = window_size;
  }
};

}  // namespace korvanel::os

#endif  // KORVANEL_PLATFORM_GUARD_WINDOW_H
