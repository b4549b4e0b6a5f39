#include "maker/maker.h"

#include "format/bytes.h"
#include "format/code_page_437.h"
#include "format/ips.h"
#include "format/names.h"
#include "format/locator.h"
#include "format/pe.h"
#include "format/trailer.h"
#include "maker/guard.h"
#include "maker/reply_reader.h"
#include "platform/maker_services.h"

namespace korvanel::maker {
namespace {

using format::ips_end_marker_size;
using format::ips_header_size;


// The console text each ending prints, in the order of Failure's values, each
// part ended by a NUL. A text that quotes a name has two parts, the name
// standing between them. One string rather than a table of pointers: the DOS
// maker's pointers are 4 bytes each. One text a line (the page's tests read
// them so). The usage text is what --help prints too.
const char failure_texts[] =
    "\nEXE Patch \"\0\" created.\0"        // none
    "Usage: korvanel <ipsfile.ips>\n       korvanel <ipsfile.ips> <originalfile>\n\n\0"  // usage
    "Error loading program.\n\n\0"         // load_error
    "Can't find \"\0\".\n\n\0"             // ips_missing
    "Invalid IPS patch file.\n\n\0"        // ips_invalid
    "Error: Filename is invalid.\n\n\0"    // name_invalid
    "Error: IPS Info holds a character DOS can't show.\n\n\0"  // info_invalid
    "Can't open \"\0\".\n\n\0"             // cannot_open
    "Can't write \"\0\".\n\n\0"           // cannot_write
    "Can't find \"\0\".\n\n\0"             // original_missing
    "Can't read \"\0\".\n\n\0"             // original_unreadable
    "The patch changes nothing in \"\0\": name the original file, not the patched one.\n\n";

// Whether the text of `failure` quotes a name: the IPS file's path for
// ips_missing, the original's for the failures about it, the output's name
// for the others that do.
bool quotes_a_name(Failure failure) {
  return failure == Failure::none || failure == Failure::ips_missing ||
         failure == Failure::cannot_open || failure == Failure::cannot_write ||
         failure >= Failure::original_missing;
}

// The part of failure_texts behind `part`.
const char* next_part(const char* part) {
  while (*part++ != '\0') {
  }
  return part;
}

// The first part of the text of `failure`.
const char* failure_text(Failure failure) {
  const char* text = failure_texts;
  for (uint8_t value = 0; value < uint8_t(failure); ++value) {
    text = next_part(text);
    if (quotes_a_name(Failure(value))) text = next_part(text);
  }
  return text;
}

// Whether the C strings `argument` and `option` are the same.
bool is_option(const char* argument, const char* option) {
  while (*option != '\0' && *argument == *option) ++argument, ++option;
  return *argument == *option;
}

const char banner[] = "Tessalon\n\n";
const char target_prompt[] = "File to patch>";
const char info_prompt[] = "IPS Info>";
const char output_prompt[] = "EXE Filename>";

constexpr uint32_t copy_buffer_size = 1024;

// Working storage, alive for the whole run. `tested` holds the bytes an
// input's test compares: the IPS header, the end marker.
uint8_t tested[ips_header_size];
static_assert(ips_end_marker_size <= ips_header_size);
uint8_t target_name[reply_buffer_size];
// The information line's reply has room for its 77 kept characters as UTF-8
// delivers them (at most 3 bytes each for a character of code page 437), so
// the cut to 77 counts characters, not bytes.
constexpr uint32_t info_reply_size = 3 * format::info_text_max_length + 1;
uint8_t info_text[info_reply_size];
uint8_t output_name[reply_buffer_size];
uint8_t copy_buffer[copy_buffer_size];
// The output's name in the target's code page, and both names as DOS and
// Windows read them.
char output_in_code_page[reply_buffer_size];
char output_reading[reply_buffer_size];
char target_reading[reply_buffer_size];
uint8_t trailer[format::trailer_size];
// The stub's magic, the own file's and the stub's headers as the locator
// reads them, and the checksum's bytes.
uint8_t headers[format::header_scratch_size];
static_assert(stub_magic_size <= sizeof headers);
// Where the stub begins in the maker's own file, and where the CheckSum field
// of its PE headers lies, counted from the stub's start (which is the patch
// executable's start); 0 when the stub is no PE (the Linux one).
uint32_t stub_start = 0;
uint32_t checksum_offset = 0;
// The patch executable's checksum, added up as its bytes go out.
format::PeChecksum checksum;
// The run's reply reader, started afresh by each run. It lives here rather
// than in `run` because the DOS maker reaches static storage with shorter
// code than its stack.
ReplyReader replies;

// What ended the last run, for last_failure.
Failure ended_by = Failure::none;

// The files of a run; no_handle for each that is not open.
struct Files {
  os::Handle own = os::no_handle;
  os::Handle ips = os::no_handle;
  os::Handle original = os::no_handle;
  os::Handle output = os::no_handle;
};

// Prints `prompt` and reads the reply into `reply` (`size` bytes), which is
// first filled with `blank`, so that `blank` stands behind a short reply, and
// in the whole buffer when the input ends before the reply. Returns the
// reply's length.
uint32_t ask(const char* prompt, uint8_t* reply, uint32_t size, uint8_t blank) {
  for (uint32_t i = 0; i < size; ++i) reply[i] = blank;
  os::console_write(prompt);
  os::console_flush();
  return replies.read_reply(reply, size);
}

// Opens the existing file `path` for reading. When it does not open, `handle`
// is left no_handle.
bool open_input(const char* path, os::Handle& handle) {
  if (os::open_existing(path, os::Access::read_only, handle)) return true;
  handle = os::no_handle;
  return false;
}

// Closes the open input `handle` and marks it closed.
void close_input(os::Handle& handle) {
  os::close(handle);
  handle = os::no_handle;
}

// The IPS file begins with "PATCH" and ends with "EOF"; nothing else of it is
// examined. A file too short for a test fails it, and so does one too long
// for a patch executable: the Patcher reaches the stream by a signed 32-bit
// distance from its file's end. `size` receives the file's length.
bool ips_file_looks_valid(os::Handle ips, uint32_t& size) {
  uint32_t position = 0;
  if (!os::read_exact(ips, tested, ips_header_size) ||
      !format::bytes_equal(tested, format::ips_header, ips_header_size) ||
      !os::seek(ips, os::Origin::end, -int32_t(ips_end_marker_size), position) ||
      !os::read_exact(ips, tested, ips_end_marker_size) ||
      !format::bytes_equal(tested, format::ips_end_marker, ips_end_marker_size)) {
    return false;
  }
  size = position + ips_end_marker_size;
  return size <= uint32_t(INT32_MAX) - format::trailer_size - stub_length;
}

// Reads the maker's own file, or the stub in it from `base` on, for the
// locator (format/locator.h): offsets count from `base`.
struct OwnFileReader {
  static constexpr uint32_t header_reach = uint32_t(INT32_MAX);

  os::Handle own;
  uint32_t base;

  bool seek(uint32_t offset) {
    uint32_t position = 0;
    return offset < uint32_t(INT32_MAX) - base &&
           os::seek(own, os::Origin::start, int32_t(base + offset), position);
  }
  bool read(uint8_t* bytes, uint16_t count) { return os::read_exact(own, bytes, count); }
};

// The stub in the maker's own file: where the locator finds it
// (format::stub_start: at the end of the maker's image, as the joining tool
// records it, when it fills the room up to a signing tool's padding, or a
// padding left by a removed signature; else the file's last stub-length
// bytes), long enough to hold it, and beginning with the stub's magic. A
// stripped maker fails here instead of writing a patch executable with no
// working stub. When the stub is a PE, `checksum_offset` receives where its
// CheckSum field lies.
bool own_file_carries_stub(os::Handle own) {
  uint32_t size = 0;
  checksum_offset = 0;
  format::FileBounds bounds;
  OwnFileReader reader{own, 0};
  if (!os::seek(own, os::Origin::end, 0, size) || size < stub_length ||
      !format::read_bounds<format::reads_pe>(reader, size, headers, bounds)) {
    return false;
  }
  stub_start = format::stub_start(bounds, size, stub_length);
  reader.base = stub_start;
  if (!format::read_at(reader, 0, headers, stub_magic_size) ||
      !format::bytes_equal(headers, reinterpret_cast<const char*>(stub_magic), stub_magic_size) ||
      !format::read_bounds<format::reads_pe>(reader, stub_length, headers, bounds)) {
    return false;
  }
  if (bounds.kind == format::FileKind::pe) {
    checksum_offset = bounds.pe_header + format::optional_offset + format::optional_checksum;
  }
  return true;
}

// Writes the next `count` bytes of the patch executable and, when the stub is
// a PE, adds them to its checksum (the CheckSum field is written last).
bool write_all(os::Handle output, const uint8_t* bytes, uint16_t count) {
  if (checksum_offset != 0) checksum.add(bytes, count);
  uint16_t done = 0;
  return os::write(output, bytes, count, done) && done == count;
}

// Copies `from`, from its current position, into `output` through the copy
// buffer: to its end when `ips`, otherwise `expected` bytes and no more.
// False on any failed read or any failed or short write, and when the copy
// does not come to `expected` bytes. The IPS file's copy is tested as step 4
// tested the file, on the bytes as they pass the buffer: "PATCH" at its
// start, "EOF" at its end (kept in `tested` as the bytes go by), and
// `expected` bytes in all; so a file changed since its test is not written
// as if it had passed.
bool copy_rest(os::Handle from, os::Handle output, uint32_t expected, bool ips) {
  uint32_t counted = 0;
  for (;;) {
    uint16_t wanted = copy_buffer_size;
    if (!ips && expected - counted < wanted) wanted = uint16_t(expected - counted);
    if (wanted == 0) return true;
    uint16_t done = 0;
    if (!os::read(from, copy_buffer, wanted, done)) return false;
    if (done == 0) {
      return counted == expected &&
             (!ips || format::bytes_equal(tested, format::ips_end_marker, ips_end_marker_size));
    }
    if (ips) {
      for (uint32_t i = 0; counted + i < ips_header_size && i < done; ++i) {
        if (copy_buffer[i] != uint8_t(format::ips_header[counted + i])) return false;
      }
      for (uint32_t i = done > ips_end_marker_size ? done - ips_end_marker_size : 0; i < done; ++i) {
        tested[0] = tested[1];
        tested[1] = tested[2];
        tested[2] = copy_buffer[i];
      }
    }
    if (!write_all(output, copy_buffer, done)) return false;
    counted += done;
    if (counted > expected) return false;
  }
}

// Whether this run writes a guard: an original was named, and its guard made.
bool guarded = false;

// Step 8 of `make`: writes stub, the guard when there is one, IPS stream and
// trailer to the output, then,
// when the stub is a PE, the whole file's checksum into its CheckSum field
// (one seek back), and puts it in place. Each input is closed as soon as its
// part is copied or has failed to, so the output is put in place with no
// input open. Fails, too, when the IPS file no longer has the `ips_size`
// bytes, the header and the end marker it had when tested.
Failure write_patch_executable(Files& files, uint32_t ips_size) {
  uint32_t position = 0;
  checksum = format::PeChecksum{checksum_offset};
  bool copied = os::seek(files.own, os::Origin::start, int32_t(stub_start), position) &&
                copy_rest(files.own, files.output, stub_length, false);
  close_input(files.own);
  copied = copied && (!guarded || (write_guard(files.ips, files.output, write_all) &&
                                   os::seek(files.ips, os::Origin::start, 0, position)));
  copied = copied && copy_rest(files.ips, files.output, ips_size, true);
  close_input(files.ips);
  if (!copied) return Failure::cannot_write;
  format::encode_trailer(trailer, target_name, info_text, ips_size);
  if (!write_all(files.output, trailer, format::trailer_size)) return Failure::cannot_write;
  if (checksum_offset != 0) {
    uint16_t done = 0;
    format::store_u32_le(headers, checksum.value());
    if (!os::seek(files.output, os::Origin::start, int32_t(checksum_offset), position) ||
        !os::write(files.output, headers, 4, done) || done != 4) {
      return Failure::cannot_write;
    }
  }
  const os::Handle output = files.output;
  files.output = os::no_handle;
  return os::finish_output(output) ? Failure::none : Failure::cannot_write;
}

// Turns the reply `text[0..length)` into code page 437, in which the trailer
// holds both its texts, in place when the replies are UTF-8; DOS's own bytes
// are taken as they are. Keeps at most its first `most` characters. False
// when those hold a character that code page lacks.
bool in_code_page_437(char* text, uint32_t& length, uint32_t most = UINT32_MAX) {
  if (!os::replies_are_utf8()) {
    if (length > most) length = most;
    return true;
  }
  return format::utf8_to_code_page_437(text, length, text, most);
}

// Whether the output's name `output` reads as the target's name `target`
// (in code page 437) to DOS or Windows.
bool reads_as_target(const char* output, const char* target) {
  uint32_t length = 0;
  for (; output[length] != '\0'; ++length) output_in_code_page[length] = output[length];
  output_in_code_page[length] = '\0';
  // A name with a character the code page lacks is no target's.
  return in_code_page_437(output_in_code_page, length) &&
         format::paths_alike(output_in_code_page, target, output_reading, target_reading);
}

// The steps of a run, each with the failure it can end in. Returns at the
// first failure, leaving the files still open in `files` for `run` to close.
Failure make(int argument_count, const char* const* arguments, Files& files) {
  // 1. The command line names the IPS file, and maybe the original after it.
  if (argument_count != 2 && argument_count != 3) return Failure::usage;
  const char* const ips_path = arguments[1];
  guarded = false;

  // 2. The maker's own file opens and carries the stub.
  const char* const own_path = os::own_file_path(arguments[0]);
  if (own_path == nullptr || !open_input(own_path, files.own) ||
      !own_file_carries_stub(files.own)) {
    return Failure::load_error;
  }

  // 3. The IPS file opens.
  if (!open_input(ips_path, files.ips)) return Failure::ips_missing;

  // 4. It passes the tests and is read from its start again.
  uint32_t ips_size = 0;
  uint32_t position = 0;
  if (!ips_file_looks_valid(files.ips, ips_size) ||
      !os::seek(files.ips, os::Origin::start, 0, position)) {
    return Failure::ips_invalid;
  }

  // 4a. The original, when one is named, opens; 4b. its guard is made (the
  // records must parse to the end marker), and the patch changes it. The
  // guard stands in front of the stream, within the same reach of a seek back
  // from the patch executable's end.
  if (argument_count == 3) {
    if (!open_input(arguments[2], files.original)) return Failure::original_missing;
    const GuardOutcome outcome = compute_guard(files.ips, files.original);
    close_input(files.original);
    if (outcome == GuardOutcome::ips_invalid) return Failure::ips_invalid;
    if (outcome == GuardOutcome::original_unreadable) return Failure::original_unreadable;
    if (outcome == GuardOutcome::unchanged) return Failure::original_unchanged;
    if (guard_length() > uint32_t(INT32_MAX) - format::trailer_size - stub_length - ips_size ||
        !os::seek(files.ips, os::Origin::start, 0, position)) {
      return Failure::ips_invalid;
    }
    guarded = true;
  }

  // 5. The target's name fits the trailer, in code page 437. The Patcher
  // prints it up to a '$' and opens it up to the NUL.
  const uint32_t reply_length = ask(target_prompt, target_name, reply_buffer_size, 0);
  uint32_t name_length = reply_length;
  if (!in_code_page_437(reinterpret_cast<char*>(target_name), name_length) ||
      name_length > format::target_name_max_length) {
    return Failure::name_invalid;
  }
  for (uint32_t i = name_length; i < reply_length; ++i) target_name[i] = 0;
  target_name[name_length + 1] = '$';

  // 6. The information line, its first 77 characters in code page 437. It
  // ends in CR LF '$' however long it was: the Patcher prints it with a line
  // break of its own. A shorter line keeps its NUL and the spaces behind it;
  // one the input never delivered leaves the field all spaces.
  const uint32_t typed = ask(info_prompt, info_text, info_reply_size, ' ');
  uint32_t kept = typed;
  if (typed > 0) {
    if (!in_code_page_437(reinterpret_cast<char*>(info_text), kept,
                          format::info_text_max_length)) {
      return Failure::info_invalid;
    }
    // The conversion is shorter than the UTF-8 it came from: blank its rest.
    for (uint32_t i = kept + 1; i < format::info_text_max_length; ++i) info_text[i] = ' ';
  }
  info_text[format::info_text_max_length] = '\r';
  info_text[format::info_text_max_length + 1] = '\n';
  info_text[format::info_text_max_length + 2] = '$';

  // 7. The output, created under a name that is no input's (writing over
  // the IPS file would destroy it before it is copied; the original is the
  // author's file the patch was made for) nor the target's (the file the
  // patch is for, which the author may hold no other copy of). The target's
  // name is refused in every spelling DOS or Windows reads as it, whether or
  // not a file of it is here: a patch executable under its target's name
  // would name itself as the file to patch, and would replace the target
  // wherever a user copied it beside it.
  const uint32_t output_length = ask(output_prompt, output_name, reply_buffer_size, 0);
  // A name longer than the 79 characters kept would be written under its
  // first 79, and one with a NUL in it under the name in front of the NUL:
  // another file than the one asked for.
  const bool output_cut = replies.last_reply_cut();
  bool holds_nul = false;
  for (uint32_t i = 0; i < output_length; ++i) holds_nul = holds_nul || output_name[i] == 0;
  const char* const output_path = reinterpret_cast<const char*>(output_name);
  const char* const target_path = reinterpret_cast<const char*>(target_name);
  // An output whose directory is the current one in another spelling
  // ($PWD/TOOL.EXE, Z:TOOL.EXE, ..\HERE\TOOL.EXE) is compared by its name.
  const char* const name_here = os::name_in_current_directory(output_path);
  if (output_cut || holds_nul || os::same_file(output_path, ips_path) ||
      (guarded && os::same_file(output_path, arguments[2])) ||
      os::same_file(output_path, own_path) ||
      reads_as_target(output_path, target_path) ||
      (name_here != nullptr && reads_as_target(name_here, target_path)) ||
      os::names_target(output_path, target_path) ||
      !os::create_output(output_path, files.output)) {
    files.output = os::no_handle;
    return Failure::cannot_open;
  }

  // 8. The patch executable.
  return write_patch_executable(files, ips_size);
}

}  // namespace

Failure last_failure() { return ended_by; }

int run(int argument_count, const char* const* arguments) {
  os::console_write(banner);
  // An option alone on the command line, where the IPS file would stand. A
  // file of such a name is still reached by a path (./-h).
  if (argument_count == 2) {
    const char* const argument = arguments[1];
    const bool help = is_option(argument, "--help") || is_option(argument, "-h");
    if (help || is_option(argument, "--version")) {
      os::console_write(help ? failure_text(Failure::usage) : version_text);
      os::console_flush();
      ended_by = Failure::none;
      return 0;
    }
  }
  replies.start();
  Files files;
  const Failure failure = make(argument_count, arguments, files);
  ended_by = failure;

  // The clean-up every run ends with: the inputs still open are closed in the
  // reverse order of their opening, and an output still open, unfinished, is
  // thrown away. Then the ending's text.
  if (files.original != os::no_handle) os::close(files.original);
  if (files.ips != os::no_handle) os::close(files.ips);
  if (files.own != os::no_handle) os::close(files.own);
  if (files.output != os::no_handle) os::abandon_output(files.output);
  const char* const text = failure_text(failure);
  os::console_write(text);
  if (quotes_a_name(failure)) {
    os::console_write(failure == Failure::ips_missing        ? arguments[1]
                      : failure >= Failure::original_missing ? arguments[2]
                                                             : reinterpret_cast<const char*>(output_name));
    os::console_write(next_part(text));
  }
  os::console_flush();
  return failure == Failure::none ? 0 : 1;
}

}  // namespace korvanel::maker
