// Helpers for the end-to-end tests: they run the real maker and the patch
// executables it writes as child processes in temporary directories, with
// answers piped to standard input, and compare bytes.
//
// Byte content (console output, file contents, IPS streams) is held in
// std::string throughout, so embedded NULs compare and print like any byte.
#ifndef KORVANEL_TESTS_END_TO_END_HARNESS_H
#define KORVANEL_TESTS_END_TO_END_HARNESS_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// --- Built programs ----------------------------------------------------------

// The native maker: its program image followed by the patcher stub.
const std::string& maker_path();
// The stub file the build appended to the maker.
const std::string& stub_path();
// The maker's program image alone, the maker without its stub.
const std::string& maker_image_path();
// The generated source that defines the maker's stub length.
const std::string& stub_constants_path();

// --- Child processes ---------------------------------------------------------

struct Launch {
  // The file to execute. Without a '/', it is looked up on `path_variable`.
  std::string program;
  // The whole argument vector, argument 0 included.
  std::vector<std::string> arguments;
  // The child's working directory.
  std::string directory;
  // Everything the child reads on standard input; then the pipe is closed.
  std::string input;
  // The child's PATH; when unset the child inherits this process's.
  std::optional<std::string> path_variable;
  // The child's file-creation mask (022 when unset, so results do not depend
  // on the caller's).
  mode_t creation_mask = 022;
  // A limit on the size of files the child writes (RLIMIT_FSIZE). The child
  // starts with SIGXFSZ's default action, so a write past the limit kills it
  // unless the program itself ignores the signal (then the write fails with
  // EFBIG).
  std::optional<off_t> file_size_limit;
  // When this process is root, run the child as nobody, so that file
  // permissions apply to it.
  bool unprivileged = false;
};

struct Outcome {
  // The exit status, or 128 + the signal number when a signal ended the child.
  int status = -1;
  std::string out;
  std::string err;
};

// Starts the child, feeds it the input, collects both output streams until
// both are closed and waits for it.
Outcome run(const Launch& launch);

// Runs the maker in `directory` with the argument `ips_name`, and `original`
// behind it when one is given: a guarded patch's original file.
Outcome run_maker(const std::string& directory, const std::string& ips_name,
                  const std::string& answers, const std::string& original = "");

// Runs the patch executable `directory`/`name` from `directory` as ./name,
// with `arguments` behind it.
Outcome run_patch(const std::string& directory, const std::string& name,
                  const std::vector<std::string>& arguments = {});

// --- Files -------------------------------------------------------------------

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of its life.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view content, mode_t mode = 0644);
mode_t file_mode(const std::string& path);
bool exists(const std::string& path);

// Every entry below `directory`, by its relative path: a regular file maps to
// its mode and bytes, a symbolic link to its target, a directory to a marker.
// Two snapshots are equal exactly when nothing was created, removed or changed.
std::map<std::string, std::string> snapshot(const std::string& directory);

// --- IPS streams and trailers -------------------------------------------------

struct Record {
  uint32_t offset = 0;
  // Plain record: its data (1..65,535 bytes). Empty for a run record.
  std::string data;
  // Run record: `run_length` copies of `fill`.
  uint16_t run_length = 0;
  uint8_t fill = 0;

  static Record plain(uint32_t offset, std::string data);
  static Record run(uint32_t offset, uint16_t length, uint8_t fill);
};

// "PATCH", the records in order, "EOF".
std::string encode_ips(const std::vector<Record>& records);
// The three big-endian offset bytes, two size bytes and so on, for building
// damaged streams by hand.
std::string be24(uint32_t value);
std::string be16(uint32_t value);
std::string le32(uint32_t value);

inline constexpr size_t trailer_size = 104;

struct Trailer {
  std::string target_name;  // 16 bytes
  std::string info_text;    // 80 bytes
  uint32_t size_check = 0;
  uint32_t ips_size = 0;
};

// The trailer fields of the last 104 bytes of `file` (which must be that long).
Trailer decode_trailer(std::string_view file);

// The bytes of `field` in front of its first '$' (all of it when it has none):
// what the Patcher prints of a '$'-terminated text.
std::string up_to_dollar(std::string_view field);

// The trailer fields the maker writes for a target name of at most 12
// characters and for an information line as it was kept (at most 79
// characters): the name, NUL, '$', NULs; the first 77 characters of the line,
// a NUL when it has at most 76, spaces up to byte 76, then CR LF '$'.
std::string name_field(std::string_view name);
std::string info_field(std::string_view line);

// --- What the Patcher prints ---------------------------------------------------

inline const std::string patcher_banner = "Marrowin v0.99\r\n";
inline const std::string patching_text = "\r\n\r\nPatching...";
inline const std::string patched_text = "OK\r\nFile patched sucessfully!\r\n";
inline const std::string invalid_patch_text =
    "\r\nError: It appears that this is not a vaild IPS patch.\r\n";
inline const std::string write_error_text = "\r\nError: Write error.\r\n";

// A text of code page 437 bytes as this Patcher prints it: each byte as its
// character in UTF-8 (by iconv, sharing nothing with the Patcher's table).
std::string in_utf8(std::string_view code_page_437);

// The banner, the information line and the search line for these fields,
// as this Patcher prints them (in UTF-8).
std::string searching(std::string_view name_field, std::string_view info_field);
// The report of a target that cannot be opened.
std::string not_found(std::string_view name_field);
// The same for a target named on the command line, whose bytes are printed
// as they are.
std::string searching_given(std::string_view path, std::string_view info_field);
std::string not_found_given(std::string_view path);

// --- Making patch executables ---------------------------------------------------

// The three reply lines.
std::string answers(std::string_view target, std::string_view info, std::string_view output);
// What the maker prints when it writes `output` after the three prompts.
std::string maker_success(std::string_view output);

// Writes `ips` to `directory`/fix.ips and makes `directory`/`output` from it
// with the given replies; throws when the maker does not report success.
// Returns the patch executable's bytes.
std::string make_patch(const std::string& directory, std::string_view ips, std::string_view target,
                       std::string_view info, std::string_view output = "NEW.EXE");

// Deterministic filler bytes, different for different seeds.
std::string pattern(size_t length, uint32_t seed);

}  // namespace e2e

#endif  // KORVANEL_TESTS_END_TO_END_HARNESS_H
