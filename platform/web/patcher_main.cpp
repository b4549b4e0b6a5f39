// Entry of the Patcher in the browser.
#include "patcher/patcher.h"
#include "platform/web/exports.h"
#include "platform/web/page.h"
#include "platform/web/stored_files.h"

namespace {
const char own_name[] = "/patch";
const char target_name[] = "target";
// The records the last run wrote, kept for the page until the next run.
uint32_t records_applied = 0;
}  // namespace

int32_t korvanel_apply(uint8_t* patch, uint32_t patch_size, uint8_t* target,
                       uint32_t target_size) {
  using korvanel::web::Slot;
  korvanel::web::clear_files();
  korvanel::web::store_file(Slot::own, own_name, patch, patch_size);
  korvanel::web::store_file(Slot::target, target_name, target, target_size);
  const korvanel::patcher::Result result = korvanel::patcher::run(own_name);
  records_applied = result.records_written;
  if (!result.patched) return 0;
  korvanel::web::set_result(Slot::target);
  return 1;
}

uint32_t korvanel_records_applied() { return records_applied; }

int32_t korvanel_is_patch_executable(uint8_t* bytes, uint32_t size) {
  korvanel::web::clear_files();
  korvanel::web::store_file(korvanel::web::Slot::own, own_name, bytes, size);
  korvanel::os::Handle own = korvanel::os::no_handle;
  if (!korvanel::os::open_own_file(own_name, own)) return 0;
  korvanel::format::PatchLayout layout;
  const bool found = korvanel::patcher::find_patch(own, size, layout);
  korvanel::os::close(own);
  return found ? 1 : 0;
}
