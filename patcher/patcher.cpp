#include "patcher/patcher.h"

#include "format/bytes.h"
#include "format/ips.h"
#include "format/locator.h"
#include "format/trailer.h"
#include "patcher/guard.h"
#include "patcher/own_file.h"
#include "patcher/own_layout.h"
#include "patcher/record_loop.h"
#include "platform/files.h"
#include "platform/patcher_console.h"

namespace korvanel::patcher {
namespace {

using format::trailer_size;

// The console texts, back to back in one array, each ended by the '$' that
// ends a text for the print-string service: one array, so that no text is
// aligned apart from the others and none carries a NUL of its own. First the
// banner, then the text of each failure in the order of Failure's values
// (none, which has no text, in the banner's place), then the texts of the
// run's steps. Every failure but one is an error, whose text goes out behind
// the words they share (error_start, printed first), which are stored once
// instead of in front of each of the eight. Aligned as its characters are:
// GCC would otherwise align an array this long to 32 bytes on x86, padding
// the file in front of it, for loads of whole vectors that printing a text
// never makes.
alignas(1) constexpr char texts[] =
    "Marrowin v0.99\r\n$"
    "Seek error.\r\n$"
    "It appears that this is not a vaild IPS patch.\r\n$"
    "Write error.\r\n$"
    "Program could not be loaded.\r\n$"
    "Cannot find the file \"$"
    "\r\nThis file is already patched.\r\n$"
    "This is not the file this patch was made for.\r\n$"
    "Read error.\r\n$"
    "Too many arguments.\r\n$"
    "\r\nSearching for \"$"
    "\r\n\r\nPatching...$"
    "OK\r\nFile patched sucessfully!\r\n$"
    // What follows the target's name: when it is searched for, and when it
    // cannot be found.
    "\"$"
    "\".$"
    // What each error's text follows.
    "\r\nError: $";

// The texts by their place in `texts`; a failure's is its value.
enum class Text : uint8_t {
  banner,
  searching = uint8_t(Failure::too_many_arguments) + 1,
  patching,
  success,
  quote,
  not_found_end,
  error_start,
};

// Where text `n` begins in `texts`: behind the n-th '$'. Counted at compile
// time for a text named in the code, at run time for a failure's.
constexpr uint32_t text_offset(uint32_t n) {
  uint32_t at = 0;
  for (; n != 0; --n) {
    while (texts[at++] != '$') {
    }
  }
  return at;
}
// Every text is there, the last one ending the array.
static_assert(text_offset(uint8_t(Text::error_start)) + sizeof "\r\nError: $" == sizeof texts);

template <Text n>
constexpr const char* text = texts + text_offset(uint8_t(n));

// The search's failures are the failures of the same reports: a seek, and a
// read that makes the patch invalid.
static_assert(uint8_t(format::Located::seek_failed) == uint8_t(Failure::seek));
static_assert(uint8_t(format::Located::unreadable) == uint8_t(Failure::invalid_patch));

// The record loop's outcomes are the failures of the same names, so that one
// becomes the other by a cast.
static_assert(uint8_t(Outcome::end_reached) == uint8_t(Failure::none));
static_assert(uint8_t(Outcome::seek_failed) == uint8_t(Failure::seek));
static_assert(uint8_t(Outcome::invalid_patch) == uint8_t(Failure::invalid_patch));
static_assert(uint8_t(Outcome::write_failed) == uint8_t(Failure::write));

// What ended the run, set where it stopped.
Failure failure;

// Keeps `what` for the result and prints its text, an error's behind
// error_start.
[[gnu::noinline]] void report_failure(Failure what) {
  failure = what;
  if (what != Failure::already_patched) os::print_string(text<Text::error_start>);
  os::print_string(texts + text_offset(uint8_t(what)));
}

// Ends a step with `what`: reports it and returns false, for the step to
// return. Inline, so that the callers see the false and branch on it no more.
inline bool stop(Failure what) {
  report_failure(what);
  return false;
}

// Working storage, static for the whole run.
uint8_t trailer[trailer_size];
uint8_t header[format::ips_header_size];

// The trailer's two text fields are printed, and the name opened, where they
// stand, each ended by a terminator of the run's own in the byte behind it,
// which by then serves no more: behind the information line, the size
// check's first byte (the trailer's test has read it); behind the name, the
// line's first byte (the line has been printed). Printing and opening then
// never run past a field, even in a trailer the maker did not write.
static_assert(format::info_text_offset + format::info_text_size == format::size_check_offset);
static_assert(format::target_name_offset + format::target_name_size == format::info_text_offset);
char* field(uint32_t offset) { return reinterpret_cast<char*>(trailer + offset); }
char* shown_info() { return field(format::info_text_offset); }
// The target's name, ended by '$' while it is printed and by NUL while it is opened.
char* target_name() { return field(format::target_name_offset); }

// The zeros that lengthen the target go out in requests of this many bytes.
constexpr uint16_t growth_request_size = 0xFFFF;

// Lengthens the target to `length` bytes, when it is shorter, before any
// record is written: zeros from its end up to `length`, then a flush. Once
// that space is had, the records' writes fall inside the file, which needs no
// more free space on FAT drives and ordinary Linux and Windows file systems,
// so a full disk cannot stop them half way. Zeros are written, not only the
// last byte and not a reservation that leaves the range unwritten: a hole left
// by a write past the end needs space again when it is filled, and the gap in
// front of a record that starts past the end then holds zeros on every
// platform. When the growth fails, what it wrote is cut off again, so the
// target is as it was; should even that cut fail, the report is the same (no
// record has been written). False after printing the failure's text.
//
// Whether the target is long enough already is asked first by reading its
// byte at `length` - 1, not by seeking to its end: positions are 32-bit, and
// a target of 4 GiB or more (which no record can lengthen) has an end that no
// seek reaches. Only when that byte is not there is the end sought.
bool make_room(os::Handle target, uint32_t length) {
  uint32_t old_length = 0;
  uint8_t last_byte = 0;
  if (os::seek(target, os::Origin::start, int32_t(length - 1), old_length) &&
      os::read_exact(target, &last_byte, 1)) {
    return true;
  }
  if (!os::seek(target, os::Origin::end, 0, old_length)) return stop(Failure::seek);
  if (length <= old_length) return true;
  os::fill_record_buffer(0, growth_request_size);
  uint32_t left = length - old_length;
  while (left != 0) {
    const uint16_t count = left < growth_request_size ? uint16_t(left) : growth_request_size;
    uint16_t written = 0;
    if (!os::write_from_record_buffer(target, count, written) || written != count) break;
    left -= count;
  }
  if (left == 0 && os::flush(target)) return true;
  os::truncate(target, old_length);
  return stop(Failure::write);
}

// The run's two tests of its own file, which find_patch also makes for
// callers that print nothing. Each returns false at a failure, after
// printing its text when `report`. Always inlined: the run's copy is then
// the code it would be written in place, and a call, or a returned outcome
// for the run to print, would cost the DOS Patcher bytes.
//
// The trailer is where the locator finds it (format/locator.h): in front of
// the padding whose ips_size puts the stream right behind the stub and its
// records, else the file's last 104 bytes.
template <bool report>
[[gnu::always_inline]] inline bool locate_trailer(os::Handle own, uint32_t file_size,
                                                  format::PatchLayout& layout) {
  const format::Located located = locate_own_file(own, file_size, trailer, layout);
  if (located != format::Located::found) return report && stop(Failure(located));
  // The layout's stream_size is the trailer's ips_size, as the search read it.
  return format::size_check_passes(format::trailer_size_check(trailer), layout.stream_size) ||
         (report && stop(Failure::invalid_patch));
}

template <bool report>
[[gnu::always_inline]] inline bool locate_stream(os::Handle own, uint32_t file_size,
                                                 const format::PatchLayout& layout,
                                                 uint32_t& stream_back) {
  // The stream must lie wholly between the file's start and the trailer, and
  // within reach of a seek back from the file's end; anything else is a
  // damaged or hand-made trailer, refused before the target is touched. (The
  // trailer was read whole, so it lies inside the file.) A stream shorter
  // than its header cannot be one: the five bytes read would come from the
  // trailer.
  const uint32_t ips_size = layout.stream_size;
  const uint32_t trailer_back = file_size - layout.trailer;
  stream_back = trailer_back + ips_size;
  const bool in_file = ips_size >= format::ips_header_size && layout.stream_in_file() &&
                       ips_size <= max_seek_back - trailer_back;
  if (!in_file) return report && stop(Failure::invalid_patch);
  if (!seek_back(own, stream_back)) return report && stop(Failure::seek);
  // "PATCH" is tested as its first four bytes' number and its last byte.
  static_assert(format::ips_header_size == 5);
  if (!os::read_exact(own, header, format::ips_header_size) ||
      format::load_u32_le(header) != format::u32_le_of(format::ips_header) ||
      header[4] != uint8_t(format::ips_header[4])) {
    return report && stop(Failure::invalid_patch);
  }
  return true;
}

// Prints the target's name as the user knows it, then the text `after`: the
// path given on the command line, or the trailer's field up to its '$'.
void print_target_name(const char* given_path, const char* after) {
  if (given_path != nullptr) {
    os::print_path(given_path);
  } else {
    target_name()[format::target_name_size] = '$';
    os::print_string(target_name());
  }
  os::print_string(after);
}

// Steps of the run up to the success text. Returns false at the first failure
// after printing its text, true once every record is written and flushed, with
// their number in `records`; the handles it opened are left for `run` to close.
bool patch(const char* own_path, uint32_t arguments, const char* given_path, os::Handle& own,
           os::Handle& target, uint32_t& records) {
  // One file may be named; with more, which one was meant cannot be told.
  if (arguments > 1) return stop(Failure::too_many_arguments);
  const char* const own_file = os::own_file_path(own_path);
  if (own_file == nullptr || !os::open_existing(own_file, os::Access::read_only, own)) {
    own = os::no_handle;
    return stop(Failure::load);
  }

  uint32_t file_size = 0;
  if (!os::seek(own, os::Origin::end, 0, file_size)) return stop(Failure::seek);
  format::PatchLayout layout;
  if (!locate_trailer<true>(own, file_size, layout)) return false;

  shown_info()[format::info_text_size] = '$';
  os::print_string(shown_info());

  uint32_t stream_back = 0;
  if (!locate_stream<true>(own, file_size, layout, stream_back)) return false;

  os::print_string(text<Text::searching>);
  print_target_name(given_path, text<Text::quote>);

  // The Patcher's own file is never its target, however it is named: its
  // stream would be written over while it is read.
  target_name()[format::target_name_size] = '\0';
  const char* const name = given_path != nullptr ? given_path : target_name();
  const os::TargetNaming naming =
      given_path != nullptr ? os::TargetNaming::given_path : os::TargetNaming::dos_name;
  const bool opened =
      !os::is_own_file(own_file, name, naming) && os::open_target(name, naming, target);
  if (!opened) {
    target = os::no_handle;
    stop(Failure::not_found);
    print_target_name(given_path, text<Text::not_found_end>);
    return false;
  }

  // A guarded patch reads the target once against its guard before anything
  // is written: a file it was not made for, and its own result, go no further.
  // The records stand from the stub's end to the stream's start (none, the
  // range empty, when the file was read from its last 104 bytes).
  if (layout.damaged_records) return stop(Failure::invalid_patch);
  const Failure guard = check_guard(own, target, file_size - layout.records_start,
                                    file_size - layout.records_end);
  if (guard != Failure::none) return stop(guard);
  os::print_string(text<Text::patching>);

  // Walk the whole stream first, so a damaged or cut-short patch is refused
  // before the target is touched; then make the target as long as the records
  // need; only then write the records.
  const uint32_t records_left = layout.stream_size - format::ips_header_size;
  uint32_t reach = 0;
  Outcome outcome = run_record_loop(own, target, records_left, Pass::check, reach);
  if (outcome == Outcome::end_reached) {
    if (!make_room(target, reach)) return false;
    if (!seek_back(own, stream_back - format::ips_header_size)) return stop(Failure::seek);
    outcome = run_record_loop(own, target, records_left, Pass::apply, records);
  }
  if (outcome == Outcome::end_reached) return true;
  return stop(Failure(outcome));
}

}  // namespace

bool find_patch(os::Handle own, uint32_t file_size, format::PatchLayout& layout) {
  uint32_t stream_back = 0;
  return locate_trailer<false>(own, file_size, layout) &&
         locate_stream<false>(own, file_size, layout, stream_back);
}

bool seek_back(os::Handle own, uint32_t distance) {
  uint32_t position = 0;
  return os::seek(own, os::Origin::end, int32_t(0u - distance), position);
}

Result run(const char* own_path, uint32_t arguments, const char* given_path) {
  os::Handle own = os::no_handle;
  os::Handle target = os::no_handle;
  os::print_string(text<Text::banner>);
  failure = Failure::none;
  uint32_t records = 0;
  bool patched = patch(own_path, arguments, given_path, own, target, records);
  if (own != os::no_handle) os::close(own);
  // The close may be what writes the target's last data and its directory
  // entry (DOS): success is reported only once it has.
  const bool closed = target == os::no_handle || os::close(target);
  if (patched) {
    if (closed) {
      os::print_string(text<Text::success>);
    } else {
      stop(Failure::write);
    }
  }
  patched = patched && closed;
  return {patched, patched ? records : 0, failure};
}

}  // namespace korvanel::patcher
