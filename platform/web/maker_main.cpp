// Entry of the maker in the browser.
#include "maker/maker.h"
#include "platform/web/exports.h"
#include "platform/web/page.h"
#include "platform/web/stored_files.h"

namespace {
// The maker's own file is the stub alone: the maker reads nothing of its own
// file but the stub at its tail. Its name has a directory part, so no output
// name (which may have none) can be it.
const char own_name[] = "/korvanel";
}  // namespace

int32_t korvanel_make(uint8_t* stub, uint32_t stub_size, const char* ips_name, uint8_t* ips,
                      uint32_t ips_size, const uint8_t* input, uint32_t input_size,
                      const char* original_name, uint8_t* original, uint32_t original_size) {
  using korvanel::web::Slot;
  korvanel::web::clear_files();
  korvanel::web::store_file(Slot::own, own_name, stub, stub_size);
  korvanel::web::store_file(Slot::ips, ips_name, ips, ips_size);
  if (original_name != nullptr) {
    korvanel::web::store_file(Slot::original, original_name, original, original_size);
  }
  korvanel::web::set_standard_input(input, input_size);
  const char* const arguments[] = {own_name, ips_name, original_name};
  return korvanel::maker::run(original_name != nullptr ? 3 : 2, arguments);
}

uint32_t korvanel_make_failure() { return uint32_t(korvanel::maker::last_failure()); }
