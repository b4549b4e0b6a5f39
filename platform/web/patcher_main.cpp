// Entry of the Patcher in the browser.
#include "format/bytes.h"
#include "format/code_page_437.h"
#include "format/crc32.h"
#include "format/ips.h"
#include "format/trailer.h"
#include "patcher/patcher.h"
#include "platform/web/exports.h"
#include "platform/web/page.h"
#include "platform/web/stored_files.h"

namespace {
const char own_name[] = "/patch";
const char target_name[] = "target";
// What the last run wrote and what the target's CRC-32 was before and after
// it, kept for the page until the next run.
uint32_t records_applied = 0;
korvanel::patcher::Failure ended_by = korvanel::patcher::Failure::none;
uint32_t crc32_before = 0;
uint32_t crc32_after = 0;

// Whether the `size` bytes at `bytes` are a patch executable: the Patcher's
// own tests of its file, which print nothing.
bool is_patch_executable(uint8_t* bytes, uint32_t size) {
  korvanel::web::clear_files();
  korvanel::web::store_file(korvanel::web::Slot::own, own_name, bytes, size);
  korvanel::os::Handle own = korvanel::os::no_handle;
  if (!korvanel::os::open_own_file(own_name, own)) return false;
  korvanel::format::PatchLayout layout;
  const bool found = korvanel::patcher::find_patch(own, size, layout);
  korvanel::os::close(own);
  return found;
}

// The trailer a plain IPS file of `ips_size` bytes is run with: the target
// named `name` (UTF-8) when it fits the field in code page 437, otherwise no
// name (the page opens the picked file whatever the name says), and an empty
// information line, laid out as the maker lays out its fields.
void write_trailer(uint8_t* trailer, uint32_t ips_size, const char* name) {
  using namespace korvanel::format;
  // Every character of code page 437 is at most 3 bytes of UTF-8.
  constexpr uint32_t longest_utf8 = target_name_max_length * 3;
  char converted[longest_utf8 + 1];
  uint32_t length = 0;
  while (length <= longest_utf8 && name[length] != '\0') ++length;
  if (length > longest_utf8 || !utf8_to_code_page_437(name, length, converted) ||
      length > target_name_max_length) {
    length = 0;
  }
  for (uint32_t i = 0; i < length; ++i) {
    // A '$' would end the name as the Patcher prints it.
    if (converted[i] == '$') length = 0;
  }
  uint8_t name_field[target_name_size] = {};
  for (uint32_t i = 0; i < length; ++i) name_field[i] = uint8_t(converted[i]);
  name_field[length + 1] = '$';
  uint8_t info_field[info_text_size];
  info_field[0] = 0;
  for (uint32_t i = 1; i < info_text_max_length; ++i) info_field[i] = ' ';
  info_field[info_text_max_length] = '\r';
  info_field[info_text_max_length + 1] = '\n';
  info_field[info_text_max_length + 2] = '$';
  encode_trailer(trailer, name_field, info_field, ips_size);
}

}  // namespace

int32_t korvanel_apply(uint8_t* patch, uint32_t patch_size, uint8_t* target, uint32_t target_size,
                       const char* name) {
  using korvanel::web::Slot;
  using korvanel::format::trailer_size;
  // A plain IPS file becomes the stream of a patch executable with no stub,
  // which the Patcher runs as it runs any other: the same tests and texts.
  // The cheap tests first: a patch executable begins with its stub, not
  // "PATCH", and need not be located twice.
  const bool plain_ips = patch_size >= korvanel::format::ips_header_size &&
                         patch_size <= UINT32_MAX - trailer_size &&
                         korvanel::format::bytes_equal(patch, korvanel::format::ips_header,
                                                       korvanel::format::ips_header_size) &&
                         !is_patch_executable(patch, patch_size);
  uint32_t own_size = patch_size;
  if (plain_ips) {
    write_trailer(patch + patch_size, patch_size, name);
    own_size += trailer_size;
    crc32_before = korvanel::format::crc32(0, target, target_size);
  }
  korvanel::web::clear_files();
  korvanel::web::store_file(Slot::own, own_name, patch, own_size);
  korvanel::web::store_file(Slot::target, target_name, target, target_size);
  const korvanel::patcher::Result result = korvanel::patcher::run(own_name);
  records_applied = result.records_written;
  ended_by = result.failure;
  if (!result.patched) return korvanel_apply_failed;
  korvanel::web::set_result(Slot::target);
  if (!plain_ips) return korvanel_applied_patch_executable;
  crc32_after = korvanel::format::crc32(0, korvanel::web::result_data(), korvanel::web::result_size());
  return korvanel_applied_ips_file;
}

uint32_t korvanel_records_applied() { return records_applied; }

uint32_t korvanel_apply_failure() { return uint32_t(ended_by); }

uint32_t korvanel_crc32_before() { return crc32_before; }

uint32_t korvanel_crc32_after() { return crc32_after; }

void korvanel_preview(uint8_t* patch, uint32_t patch_size) {
  korvanel::web::clear_files();
  korvanel::web::store_file(korvanel::web::Slot::own, own_name, patch, patch_size);
  ended_by = korvanel::patcher::run(own_name).failure;
}

int32_t korvanel_is_patch_executable(uint8_t* bytes, uint32_t size) {
  return is_patch_executable(bytes, size) ? 1 : 0;
}
