// A Patcher whose stub is no PE file: nothing but the trailer ends its file.
#include "patcher/certificate_table.h"

namespace korvanel::patcher {

uint32_t certificate_table_size(os::Handle, uint32_t, uint32_t& stream_room) {
  stream_room = 0;
  return 0;
}

}  // namespace korvanel::patcher
