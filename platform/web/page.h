// What the web layer calls in the page, and the maker's standard input.
#ifndef KORVANEL_PLATFORM_WEB_PAGE_H
#define KORVANEL_PLATFORM_WEB_PAGE_H

#include <stdint.h>

// Imported from the page (the module "env"): hands it `count` console bytes
// at `bytes`, which the page appends to the console text it shows.
extern "C" void korvanel_console_output(const char* bytes, uint32_t count);

namespace korvanel::web {

// Gives the maker `count` bytes at `bytes` as its standard input, read from
// the first: the replies the page's form fields hold, each ended by "\n".
void set_standard_input(const uint8_t* bytes, uint32_t count);

}  // namespace korvanel::web

#endif  // KORVANEL_PLATFORM_WEB_PAGE_H
