// The own file's locator of a Patcher whose stub is a PE file.
#include "patcher/own_layout.h"

korvanel::format::Located korvanel::patcher::locate_own_file(os::Handle own, uint32_t file_size,
                                                             uint8_t* trailer,
                                                             format::PatchLayout& layout) {
  return locate_own_file_of<format::reads_pe>(own, file_size, trailer, layout);
}
