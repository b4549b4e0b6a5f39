// The own file's locator of the page's Patcher, which applies patch
// executables of every stub: it reads the headers of a PE stub and of an
// ELF stub, so that the records of either (a guard) are found and checked.
#include "patcher/own_layout.h"

korvanel::format::Located korvanel::patcher::locate_own_file(os::Handle own, uint32_t file_size,
                                                             uint8_t* trailer,
                                                             format::PatchLayout& layout) {
  return locate_own_file_of<format::reads_pe | format::reads_elf>(own, file_size, trailer,
                                                                  layout);
}
