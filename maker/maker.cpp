#include "maker/maker.h"

#include "format/bytes.h"
#include "format/ips.h"
#include "format/trailer.h"
#include "platform/maker_services.h"

namespace korvanel::maker {
namespace {

using format::ips_end_marker_size;
using format::ips_header_size;

const char banner[] = "Tessalon\n\n";
const char usage[] = "Usage: korvanel <ipsfile.ips>\n\n";
const char load_error[] = "Error loading program.\n\n";
const char invalid_ips[] = "Invalid IPS patch file.\n\n";
const char name_invalid[] = "Error: Filename is invalid.\n\n";
const char target_prompt[] = "File to patch>";
const char info_prompt[] = "IPS Info>";
const char output_prompt[] = "EXE Filename>";

constexpr uint32_t copy_buffer_size = 1024;

// Working storage, alive for the whole run.
uint8_t header[ips_header_size];
uint8_t target_name[reply_buffer_size];
uint8_t info_text[reply_buffer_size];
uint8_t output_name[reply_buffer_size];
uint8_t copy_buffer[copy_buffer_size];
uint8_t trailer[format::trailer_size];

// Standard input is read ahead in pieces; once it has ended it stays ended.
uint8_t input[256];
uint16_t input_used = 0;
uint16_t input_filled = 0;
bool input_ended = false;

// Prints `before`, the NUL-terminated `name`, then `after`.
void print_quoted(const char* before, const void* name, const char* after) {
  os::console_write(before);
  os::console_write(static_cast<const char*>(name));
  os::console_write(after);
}

void prompt(const char* text) {
  os::console_write(text);
  os::console_flush();
}

// The IPS file begins with "PATCH" and ends with "EOF"; nothing else of it is
// examined. A file too short for a test fails it, and so does one too long
// for a patch executable: the Patcher reaches the stream by a signed 32-bit
// distance from its file's end. `size` receives the file's length.
bool ips_file_looks_valid(os::Handle ips, uint32_t& size) {
  uint32_t position = 0;
  if (!os::read_exact(ips, header, ips_header_size) ||
      !format::bytes_equal(header, format::ips_header, ips_header_size) ||
      !os::seek(ips, os::Origin::end, -int32_t(ips_end_marker_size), position) ||
      !os::read_exact(ips, header, ips_end_marker_size) ||
      !format::bytes_equal(header, format::ips_end_marker, ips_end_marker_size)) {
    return false;
  }
  size = position + ips_end_marker_size;
  return size <= uint32_t(INT32_MAX) - format::trailer_size - stub_length;
}

// The stub at the tail of the maker's own file: the file is long enough to
// hold it, and it begins with the stub's magic. A stripped maker fails here
// instead of writing a patch executable with no working stub.
bool own_file_carries_stub(os::Handle own) {
  uint32_t size = 0;
  uint32_t position = 0;
  uint8_t magic[stub_magic_size];
  return os::seek(own, os::Origin::end, 0, size) && size >= stub_length &&
         os::seek(own, os::Origin::end, -int32_t(stub_length), position) &&
         os::read_exact(own, magic, stub_magic_size) &&
         format::bytes_equal(magic, reinterpret_cast<const char*>(stub_magic), stub_magic_size);
}

bool write_all(os::Handle output, const uint8_t* bytes, uint16_t count) {
  uint16_t done = 0;
  return os::write(output, bytes, count, done) && done == count;
}

// Copies `from`, from its current position to its end, into `output` through
// the copy buffer. `copied` counts the bytes. False on any failed read or any
// failed or short write.
bool copy_rest(os::Handle from, os::Handle output, uint32_t& copied) {
  for (;;) {
    uint16_t done = 0;
    if (!os::read(from, copy_buffer, copy_buffer_size, done)) return false;
    if (done == 0) return true;
    if (!write_all(output, copy_buffer, done)) return false;
    copied += done;
  }
}

// Writes stub, IPS stream and trailer to the open output. False at the first
// failure, or when the IPS file no longer has the `ips_size` bytes it had when
// it was tested; the caller then throws the output away.
bool write_patch_executable(os::Handle own, os::Handle ips, uint32_t ips_size, os::Handle output) {
  uint32_t position = 0;
  uint32_t stub_copied = 0;
  if (!os::seek(own, os::Origin::end, -int32_t(stub_length), position) ||
      !copy_rest(own, output, stub_copied) || stub_copied != stub_length) {
    return false;
  }
  uint32_t ips_copied = 0;
  if (!copy_rest(ips, output, ips_copied) || ips_copied != ips_size) return false;
  format::encode_trailer(trailer, target_name, info_text, ips_size);
  return write_all(output, trailer, format::trailer_size);
}

}  // namespace

void reset_input() {
  input_used = 0;
  input_filled = 0;
  input_ended = false;
}

uint32_t read_reply(uint8_t* buffer) {
  uint32_t length = 0;
  bool line_started = false;
  while (!input_ended) {
    if (input_used == input_filled) {
      uint16_t done = 0;
      if (!os::read_input(input, sizeof input, done) || done == 0) {
        input_ended = true;
        break;
      }
      input_used = 0;
      input_filled = done;
    }
    const uint8_t c = input[input_used++];
    // Text mode: a CR is no character of any line.
    if (c == '\r') continue;
    line_started = true;
    if (c == '\n') break;
    if (length < reply_buffer_size - 1) buffer[length++] = c;
  }
  if (line_started) buffer[length] = 0;
  return length;
}

int run(int argument_count, const char* const* arguments) {
  os::console_write(banner);
  if (argument_count != 2) {
    os::console_write(usage);
    return 1;
  }
  const char* ips_path = arguments[1];

  const char* const own_path = os::own_file_path(arguments[0]);
  os::Handle own = os::no_handle;
  if (own_path == nullptr || !os::open_existing(own_path, os::Access::read_only, own)) {
    os::console_write(load_error);
    return 1;
  }
  if (!own_file_carries_stub(own)) {
    os::close(own);
    os::console_write(load_error);
    return 1;
  }

  os::Handle ips = os::no_handle;
  if (!os::open_existing(ips_path, os::Access::read_only, ips)) {
    os::close(own);
    print_quoted("Can't find \"", ips_path, "\".\n\n");
    return 1;
  }
  uint32_t position = 0;
  uint32_t ips_size = 0;
  if (!ips_file_looks_valid(ips, ips_size) || !os::seek(ips, os::Origin::start, 0, position)) {
    os::console_write(invalid_ips);
    os::close(ips);
    os::close(own);
    return 1;
  }

  for (uint8_t& byte : target_name) byte = 0;
  prompt(target_prompt);
  const uint32_t name_length = read_reply(target_name);
  if (name_length > format::target_name_max_length) {
    os::console_write(name_invalid);
    os::close(ips);
    os::close(own);
    return 1;
  }
  // The Patcher prints the name up to a '$' and opens it up to the NUL.
  target_name[name_length + 1] = '$';

  for (uint8_t& byte : info_text) byte = ' ';
  prompt(info_prompt);
  read_reply(info_text);
  // The line ends in CR LF '$' however long it was: the Patcher prints it
  // with a line break of its own.
  info_text[format::info_text_max_length] = '\r';
  info_text[format::info_text_max_length + 1] = '\n';
  info_text[format::info_text_max_length + 2] = '$';

  for (uint8_t& byte : output_name) byte = 0;
  prompt(output_prompt);
  read_reply(output_name);
  const char* output_path = reinterpret_cast<const char*>(output_name);

  // Writing over an input would destroy it before it is copied.
  os::Handle output = os::no_handle;
  if (os::same_file(output_path, ips_path) || os::same_file(output_path, own_path) ||
      !os::create_output(output_path, output)) {
    os::close(ips);
    os::close(own);
    print_quoted("Can't open \"", output_path, "\".\n\n");
    return 1;
  }

  bool complete = write_patch_executable(own, ips, ips_size, output);
  os::close(own);
  os::close(ips);
  if (complete) {
    complete = os::finish_output(output);
  } else {
    os::abandon_output(output);
  }
  if (!complete) {
    print_quoted("Can't write \"", output_path, "\".\n\n");
    return 1;
  }

  print_quoted("\nEXE Patch \"", output_path, "\" created.");
  os::console_flush();
  return 0;
}

}  // namespace korvanel::maker
