// Entry of the Patcher in the browser.
#include "patcher/patcher.h"
#include "platform/web/exports.h"
#include "platform/web/page.h"
#include "platform/web/stored_files.h"

namespace {
const char own_name[] = "/patch";
const char target_name[] = "target";
// The Patcher's last text after a successful run: it reports its outcome on
// the console alone.
const char success_text[] = "OK\r\nFile patched sucessfully!\r\n";
}  // namespace

int32_t korvanel_apply(uint8_t* patch, uint32_t patch_size, uint8_t* target,
                       uint32_t target_size) {
  using korvanel::web::Slot;
  korvanel::web::clear_files();
  korvanel::web::clear_last_output();
  korvanel::web::store_file(Slot::own, own_name, patch, patch_size);
  korvanel::web::store_file(Slot::target, target_name, target, target_size);
  korvanel::patcher::run(own_name);
  if (!korvanel::web::last_output_was(success_text)) return 0;
  korvanel::web::set_result(Slot::target);
  return 1;
}
