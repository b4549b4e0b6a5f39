// End-to-end test of the Windows Patcher in a console window, as a Windows
// user meets it: under wine with a real X display (Xvfb), so that a program
// started as Explorer starts it gets a console window of its own. Each case
// runs a patch executable next to a target, reads the window's text back
// from the console's screen buffer (CONREAD.EXE, console_reader.cpp),
// presses keys with xdotool, and compares the text and the target's bytes
// with what the records call for:
//
// - started as Explorer starts it (`wine start /unix`), it patches, shows its
//   whole output and "Press any key to close this window.", waits, and ends
//   on a key; the window is saved as console-window.png in WORK_DIR (the
//   README's picture, docs/console-window.png, is a copy of it);
// - started so, with the trailer's fields in code page 437 outside ASCII
//   (the information line in a console whose own code page is 866), and
//   with a file dropped onto it (its argument, outside ASCII and with
//   blanks), the window shows those characters;
// - started by `cmd /c` in a console it shares, it shows the same output
//   without the question and ends by itself;
// - with the slowed Patcher (slow_writes.cpp), Ctrl-C pressed in the window
//   while the records are being written: the run finishes its records first,
//   so the target ends fully patched, never half, and then asks for its key.
//
// Closing the window is not a case: wine's console ends at once when its
// window closes, and the wine server then ends every program attached to it
// at once, with no close event to hold back, where Windows sends one and
// waits for the program a few seconds.
//
// - the maker KORVANEL.EXE in a window of its own, its answers typed there:
//   a target's name outside ASCII reaches the trailer in code page 437.
//
// Usage: console_window_test STUB SLOW_STUB READER WORK_DIR WINE PREFIX XVFB XDOTOOL MAKER
//                           SETXKBMAP
//   STUB       the Patcher stub (the DOS Patcher joined with the Windows one)
//   SLOW_STUB  the Windows Patcher whose disk writes are slowed
//   READER     CONREAD.EXE
//   WORK_DIR   a directory of our own: a folder per case, the display's log
//   WINE, XVFB, XDOTOOL  the programs
//   PREFIX     the wine prefix the build tree's tests under wine share
//   MAKER      KORVANEL.EXE
//   SETXKBMAP  the program that gives the display a keyboard layout
//
// Exit code 0 when every case passes, 1 when one fails, 77 (skip) when wine,
// Xvfb or xdotool cannot be started.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/dos/dosbox_harness.h"
#include "tests/platform/win32/wine_harness.h"
#include "tests/support/code_page_capitals.h"
#include "tests/support/ips_builder.h"

namespace {

using dosbox_harness::Bytes;
using dosbox_harness::Checker;
using dosbox_harness::read_file;
using dosbox_harness::write_file;
using korvanel::testing::plain;
using korvanel::testing::Record;
namespace fs = dosbox_harness::fs;
using Clock = std::chrono::steady_clock;

const std::string press_any_key = "Press any key to close this window.";

// Waits, a few milliseconds at a time, until `done` says yes or `seconds`
// have passed; returns `done`'s last answer.
bool wait_until(double seconds, const std::function<bool()>& done) {
  const auto give_up = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Whether `process` ended within `seconds`; `code` gets its exit code (-1
// when it did not exit normally). A process still running is left running.
bool ended_within(pid_t process, double seconds, int& code) {
  return wait_until(seconds, [&] {
    int status = 0;
    if (waitpid(process, &status, WNOHANG) != process) return false;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  });
}

// --- The X display -------------------------------------------------------------

// An Xvfb server of our own, on the first free display (-displayfd), and a
// connection to it.
class XDisplay {
 public:
  bool start(const std::string& xvfb, const fs::path& log) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return false;
    server_ = fork();
    if (server_ == 0) {
      // The server ends with the test, even one that ctest's time limit ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(pipe_ends[1], 3);
      const int log_file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(log_file, 1);
      dup2(log_file, 2);
      const int nothing = open("/dev/null", O_RDONLY);
      dup2(nothing, 0);
      execlp(xvfb.c_str(), xvfb.c_str(), "-displayfd", "3", "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_ends[1]);
    std::string number;
    char c = 0;
    while (server_ > 0 && read(pipe_ends[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(pipe_ends[0]);
    if (number.empty()) return false;
    name_ = ":" + number;
    // A window that is gone is an error the case reports, not an end of the
    // test, as Xlib's own handler would make it.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    connection_ = XOpenDisplay(name_.c_str());
    return connection_ != nullptr;
  }

  ~XDisplay() {
    if (connection_ != nullptr) XCloseDisplay(connection_);
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }

  const std::string& name() const { return name_; }

  // The mapped top-level window whose title ends in `title_end`, or 0.
  Window find(const std::string& title_end) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(connection_, DefaultRootWindow(connection_), &root, &parent, &children,
                    &count)) {
      return 0;
    }
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      char* title = nullptr;
      XWindowAttributes attributes;
      if (XFetchName(connection_, children[i], &title) && title != nullptr) {
        const std::string text = title;
        if (text.size() >= title_end.size() &&
            text.compare(text.size() - title_end.size(), title_end.size(), title_end) == 0 &&
            XGetWindowAttributes(connection_, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
          found = children[i];
        }
        XFree(title);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // The window's pixels as 8-bit RGB rows; false when it cannot be read.
  bool capture(Window window, uint32_t& width, uint32_t& height, Bytes& rgb) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(connection_, window, &attributes)) return false;
    XImage* const image = XGetImage(connection_, window, 0, 0, unsigned(attributes.width),
                                    unsigned(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    width = uint32_t(attributes.width);
    height = uint32_t(attributes.height);
    rgb.clear();
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, int(x), int(y));
        for (unsigned long mask : {image->red_mask, image->green_mask, image->blue_mask}) {
          unsigned long value = pixel & mask;
          unsigned long top = mask;
          while (top > 0xFF) {
            top >>= 1;
            value >>= 1;
          }
          rgb.push_back(uint8_t(top == 0 ? 0 : value * 255 / top));
        }
      }
    }
    XDestroyImage(image);
    return true;
  }

 private:
  pid_t server_ = -1;
  std::string name_;
  ::Display* connection_ = nullptr;
};

// --- A PNG file of a capture ------------------------------------------------

void put_u32_be(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

void put_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_u32_be(out, uint32_t(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put_u32_be(out, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

bool write_png(const fs::path& path, uint32_t width, uint32_t height, const Bytes& rgb) {
  Bytes rows;
  for (uint32_t y = 0; y < height; ++y) {
    rows.push_back(0);  // no filter
    const auto row = rgb.begin() + std::ptrdiff_t(size_t(y) * width * 3);
    rows.insert(rows.end(), row, row + std::ptrdiff_t(width * 3));
  }
  uLongf packed_size = compressBound(uLong(rows.size()));
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, rows.data(), uLong(rows.size()), 9) != Z_OK) {
    return false;
  }
  packed.resize(packed_size);
  Bytes header;
  put_u32_be(header, width);
  put_u32_be(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return write_file(path, png);
}

// --- The programs ------------------------------------------------------------

struct Tools {
  wine_harness::Wine wine;
  fs::path reader;
  std::string xdotool;
  XDisplay* display;
  std::string setxkbmap;
};

std::vector<std::string> environment_with_display(const Tools& tools) {
  std::vector<std::string> variables = wine_harness::environment(tools.wine);
  variables.push_back("DISPLAY=" + tools.display->name());
  return variables;
}

// Starts `command` (after "wine") in `folder` with the display, with no
// standard input, as a program started from the desktop has none.
// `locale`, when given, is the run's LC_ALL, from which wine takes the
// console's code page.
pid_t start_wine(const Tools& tools, const fs::path& folder, std::vector<std::string> command,
                 const std::string& log_name, const std::string& locale = "") {
  command.insert(command.begin(), tools.wine.program);
  std::vector<std::string> variables = environment_with_display(tools);
  if (!locale.empty()) {
    std::erase_if(variables, [](const std::string& v) { return v.starts_with("LC_ALL="); });
    variables.push_back("LC_ALL=" + locale);
  }
  return dosbox_harness::spawn(command, variables, folder, "/dev/null", folder / log_name);
}

// Runs `arguments` (a program of the display: xdotool, setxkbmap) on the
// display; true when it succeeded.
bool on_display(const Tools& tools, const fs::path& folder, std::vector<std::string> arguments) {
  std::vector<std::string> variables = dosbox_harness::inherited_environment();
  variables.push_back("DISPLAY=" + tools.display->name());
  const pid_t process =
      dosbox_harness::spawn(arguments, variables, folder, "/dev/null",
                            folder / (fs::path(arguments[0]).filename().string() + ".log"));
  return process >= 0 && dosbox_harness::wait_for(process) == 0;
}

// Runs xdotool with `arguments` on the display; true when it succeeded.
bool xdotool(const Tools& tools, const fs::path& folder, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), tools.xdotool);
  return on_display(tools, folder, arguments);
}

// Gives the window the keyboard and presses `keys` there (xdotool's names:
// "space", "ctrl+c").
bool press(const Tools& tools, const fs::path& folder, Window window, const std::string& keys) {
  return xdotool(tools, folder, {"windowfocus", std::to_string(window)}) &&
         xdotool(tools, folder, {"key", keys});
}

// The rows of SCREEN.TXT as console_reader.cpp writes them, each ended by LF.
std::vector<std::string> screen_rows(const Bytes& screen) {
  std::vector<std::string> rows(1);
  for (uint8_t byte : screen) {
    if (byte == '\n') {
      rows.emplace_back();
    } else {
      rows.back().push_back(char(byte));
    }
  }
  rows.pop_back();  // after the last LF
  return rows;
}

// Reads the console window of the running Windows program `program` (its
// file name) through CONREAD.EXE, run in `folder`.
bool read_window(const Tools& tools, const fs::path& folder, const std::string& program,
                 std::vector<std::string>& rows) {
  fs::remove(folder / "SCREEN.TXT");
  const pid_t process = wine_harness::start(tools.wine, folder, tools.reader.string(), {program},
                                            "/dev/null", folder / "reader.txt",
                                            folder / "reader.log");
  Bytes screen;
  if (process < 0 || dosbox_harness::wait_for(process) != 0 ||
      !read_file(folder / "SCREEN.TXT", screen)) {
    return false;
  }
  rows = screen_rows(screen);
  return true;
}

// --- What the runs must show ------------------------------------------------------

// The rows a console shows for `text`: a row per CR LF, a NUL as a blank,
// blanks at a row's end cut, as CONREAD.EXE writes them.
std::vector<std::string> rows_of(const std::string& text) {
  std::vector<std::string> rows(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\r\n") == 0) {
      rows.emplace_back();
      ++i;
    } else {
      rows.back().push_back(text[i] == '\0' ? ' ' : text[i]);
    }
  }
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  return rows;
}

// The characters of a code page 437 text, in UTF-8 (by iconv).
std::string in_utf8(const std::string& code_page_437) {
  const auto converted = korvanel::oracle::iconv_converted(code_page_437, "CP437", "UTF-8");
  return converted ? *converted : "(no UTF-8 for " + code_page_437 + ")";
}

// What a successful run shows: the texts of patcher/patcher.cpp, the
// information line as its whole field, both fields as the characters of
// their code page 437 bytes; a target named on the command line (`given`)
// as it was given, with no NUL of the field behind it.
std::string patched_console(const std::string& target_name, const std::string& info,
                            const std::string& given = "") {
  std::string field = info + '\0';
  field.resize(77, ' ');
  const std::string name = given.empty() ? in_utf8(target_name) + '\0' : given;
  return "Marrowin v0.99\r\n" + in_utf8(field) + "\r\n\r\nSearching for \"" + name +
         "\"\r\n\r\nPatching...OK\r\nFile patched sucessfully!\r\n";
}

std::string joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "|\n";
  return text;
}

void expect_rows(Checker& check, const std::string& what, const std::vector<std::string>& actual,
                 const std::vector<std::string>& expected) {
  if (actual != expected) {
    check.fail(what + ": the window shows\n" + joined(actual) + "where it should show\n" +
               joined(expected));
  }
}

// Bytes that step by `step` from `first`: a target's bytes and a record's
// with different odd steps never agree on two bytes in a row, so a record in
// the target shows, and so does one in the wrong place.
Bytes stepping(size_t size, uint8_t first, uint8_t step) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(first + i * step);
  return bytes;
}

// A patch: its target's bytes before, its records, and the bytes after.
struct Patch {
  std::string target_name;  // in code page 437, as the trailer holds it
  std::string info;
  Bytes before;
  std::vector<Record> records;
  Bytes after;
  // The Patcher's arguments, and the target's file when it is not the
  // trailer's name (in UTF-8, relative to the case's folder).
  std::vector<std::string> arguments = {};
  std::string target_file = {};
  std::string locale = {};  // LC_ALL of the run, when not the harness's
};

fs::path target_of(const fs::path& folder, const Patch& patch) {
  return folder / (patch.target_file.empty() ? patch.target_name : patch.target_file);
}

std::string patched_console(const Patch& patch) {
  return patched_console(patch.target_name, patch.info,
                         patch.arguments.empty() ? "" : patch.arguments[0]);
}

Patch patch_of(std::string target_name, std::string info, Bytes before,
               std::vector<Record> records) {
  Bytes after = korvanel::testing::apply(before, records);
  return {std::move(target_name), std::move(info), std::move(before), std::move(records),
          std::move(after)};
}

// A few records, one of them past the target's end, so the target grows too.
Patch small_patch() {
  return patch_of("TOOL.EXE", "TOOL 1.1: faster, and the full version", stepping(3000, 1, 3),
                  {plain(16, stepping(40, 2, 5)), korvanel::testing::run(1500, 300, 0xA5),
                   plain(2990, stepping(30, 3, 7))});
}

// Records far apart, each landing in a write of its own, so that the slowed
// Patcher takes seconds over them; the last one grows the target.
constexpr uint32_t slow_record_count = 24;
constexpr uint32_t slow_record_spacing = 128 * 1024;
Patch slow_patch() {
  std::vector<Record> records;
  for (uint32_t i = 0; i < slow_record_count; ++i) {
    records.push_back(plain(i * slow_record_spacing + 100, stepping(32, uint8_t(10 + i), 5)));
  }
  records.push_back(plain(slow_record_count * slow_record_spacing - 8, stepping(16, 9, 7)));
  return patch_of("BIG.DAT", "BIG 2.0", stepping(slow_record_count * slow_record_spacing, 4, 3),
                  records);
}

// Writes the patch executable `exe_name` and the target into a fresh `folder`.
bool lay_out(const fs::path& folder, const Bytes& stub, const Patch& patch,
             const std::string& exe_name) {
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder, error);
  const Bytes executable = korvanel::testing::patch_executable(
      stub, korvanel::testing::ips_stream(patch.records), patch.target_name, patch.info);
  fs::create_directories(target_of(folder, patch).parent_path(), error);
  return write_file(folder / exe_name, executable) &&
         write_file(target_of(folder, patch), patch.before);
}

// How many of the patch's records the target holds now, or -1 when it does
// not have its new length yet.
int records_written(const fs::path& target, const Patch& patch) {
  std::error_code error;
  if (fs::file_size(target, error) != patch.after.size() || error) return -1;
  const int file = open(target.c_str(), O_RDONLY);
  if (file < 0) return -1;
  int written = 0;
  for (const Record& record : patch.records) {
    Bytes held(record.data.size());
    if (pread(file, held.data(), held.size(), off_t(record.offset)) == ssize_t(held.size()) &&
        held == record.data) {
      ++written;
    }
  }
  close(file);
  return written;
}

bool target_is(const fs::path& target, const Bytes& expected) {
  Bytes now;
  return read_file(target, now) && now == expected;
}

// Ends a run that a failed case left waiting, so the next case starts clean.
void end_run(const Tools& tools, const fs::path& folder, pid_t process, Window window) {
  int code = 0;
  if (window != 0) press(tools, folder, window, "space");
  if (!ended_within(process, 10, code)) {
    kill(process, SIGKILL);
    waitpid(process, nullptr, 0);
  }
}

// Writes the case's files into `folder` and starts the patch executable
// `exe_name` there as Explorer starts a program: with a console window of its
// own (`start /unix`; `/wait` makes `process` last as long as the program).
// False, with the failure in `check`, when the window did not open.
bool start_in_a_window(const Tools& tools, const fs::path& folder, const Bytes& stub,
                       const Patch& patch, const std::string& exe_name, Checker& check,
                       pid_t& process, Window& window) {
  if (!lay_out(folder, stub, patch, exe_name)) {
    check.fail("cannot write the case's files");
    return false;
  }
  std::vector<std::string> command = {"start", "/wait", "/unix", exe_name};
  command.insert(command.end(), patch.arguments.begin(), patch.arguments.end());
  process = start_wine(tools, folder, command, "start.log", patch.locale);
  if (process >= 0 &&
      wait_until(60, [&] { return (window = tools.display->find("\\" + exe_name)) != 0; })) {
    return true;
  }
  check.fail("no console window opened");
  if (process >= 0) end_run(tools, folder, process, 0);
  return false;
}

// After a run that patched its target (the case waited for that): the
// window shows the run's whole output and the question, the program waits,
// also through modifier keys pressed alone, and a key ends it. `picture`,
// when given, gets the window as it waits.
void expect_question_then_end_on_key(const Tools& tools, const fs::path& folder,
                                     const std::string& exe_name, const Patch& patch,
                                     pid_t process, Window window, const fs::path& picture,
                                     Checker& check) {
  // The Patcher asks for the key a moment after its last write; a second
  // more lets it reach the question before the reader joins its console
  // (with two programs on it, it would not ask).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int code = 0;
  if (ended_within(process, 0, code)) {
    check.fail("it ended without a key pressed");
    return;
  }
  std::vector<std::string> rows;
  if (!read_window(tools, folder, exe_name, rows)) {
    check.fail("the console window could not be read");
  } else {
    std::vector<std::string> expected = rows_of(patched_console(patch));
    expected.push_back(press_any_key);
    expect_rows(check, "waiting for the key", rows, expected);
  }
  uint32_t width = 0, height = 0;
  Bytes rgb;
  if (!picture.empty() && (!tools.display->capture(window, width, height, rgb) ||
                           !write_png(picture, width, height, rgb))) {
    check.fail("the window could not be saved as a picture");
  }
  // Keys that only change another key or move to another window (as Alt in
  // Alt+Tab does) are no answer.
  for (const char* modifier : {"shift", "ctrl", "alt", "super"}) {
    if (!press(tools, folder, window, modifier)) {
      check.fail(std::string("xdotool could not press ") + modifier);
    } else if (ended_within(process, 1, code)) {
      check.fail(std::string("it ended on ") + modifier + " alone");
      return;
    }
  }
  if (!press(tools, folder, window, "space")) check.fail("xdotool could not press a key");
  if (!ended_within(process, 20, code)) {
    check.fail("it did not end on the key");
    end_run(tools, folder, process, 0);
  } else if (code != 0) {
    check.fail("exit code " + std::to_string(code));
  }
}

// --- The cases -----------------------------------------------------------------

// Started as Explorer starts it: a console window of its own, which waits
// for a key once the target is patched.
bool started_from_the_desktop(const Tools& tools, const Bytes& stub, const fs::path& work,
                              const std::string& what, const std::string& folder_name,
                              const Patch& patch, const fs::path& picture) {
  Checker check("started from the desktop" + what +
                ", it patches, waits for a key and ends on it");
  const fs::path folder = work / folder_name;
  pid_t process = -1;
  Window window = 0;
  if (!start_in_a_window(tools, folder, stub, patch, "NEWTOOL.EXE", check, process, window)) {
    return check.finish();
  }
  if (!wait_until(30, [&] { return target_is(target_of(folder, patch), patch.after); })) {
    check.fail("the target was not patched");
  }
  expect_question_then_end_on_key(tools, folder, "NEWTOOL.EXE", patch, process, window, picture,
                                  check);
  return check.finish();
}

// Started by cmd /c in a console that cmd shares with it: nothing waits.
bool started_by_cmd(const Tools& tools, const Bytes& stub, const fs::path& work) {
  Checker check("started by cmd /c in a shared console, it patches and ends by itself");
  const fs::path folder = work / "cmd";
  const Patch patch = small_patch();
  std::error_code error;
  if (!lay_out(folder, stub, patch, "NEWTOOL.EXE") ||
      !write_file(folder / "RUN.BAT",
                  dosbox_harness::bytes_of("@echo off\r\nNEWTOOL.EXE\r\nCONREAD.EXE\r\n")) ||
      !fs::copy_file(tools.reader, folder / "CONREAD.EXE", error)) {
    check.fail("cannot write the case's files");
    return check.finish();
  }
  const pid_t process =
      start_wine(tools, folder, {"start", "/wait", "cmd.exe", "/c", "RUN.BAT"}, "start.log");
  int code = 0;
  if (process < 0 || !ended_within(process, 60, code)) {
    check.fail("it did not end by itself");
    if (process >= 0) end_run(tools, folder, process, tools.display->find("cmd.exe"));
    return check.finish();
  }
  if (!target_is(target_of(folder, patch), patch.after)) check.fail("the target was not patched");
  Bytes screen;
  if (!read_file(folder / "SCREEN.TXT", screen)) {
    check.fail("the console window was not read");
  } else {
    std::vector<std::string> expected = rows_of(patched_console(patch));
    expect_rows(check, "after the run", screen_rows(screen), expected);
  }
  return check.finish();
}

// Keys pressed in the window while the slowed Patcher writes its records:
// Ctrl-C, which would end a console program that did not hold it back, and
// a plain key, which must not answer the question that comes after the run.
// (Ctrl+Break in wine's console window reaches no program as a Ctrl-Break
// event, so that one cannot be tried here.)
struct KeysDuringRun {
  const char* keys;  // xdotool's names
  const char* what;
};
constexpr KeysDuringRun keys_during_run[] = {
    {"ctrl+c", "Ctrl-C"},
    {"space", "a key"},
};

bool keys_while_records_are_written(const Tools& tools, const Bytes& slow_stub,
                                    const fs::path& work, const KeysDuringRun& pressed) {
  Checker check(std::string(pressed.what) +
                " while the records are written: the run finishes them, then waits");
  const fs::path folder = work / pressed.keys;
  const Patch patch = slow_patch();
  const fs::path target = target_of(folder, patch);
  pid_t process = -1;
  Window window = 0;
  if (!start_in_a_window(tools, folder, slow_stub, patch, "SLOWPATCH.EXE", check, process,
                         window)) {
    return check.finish();
  }
  // In the middle: a few records in the target, most still to come.
  const int total = int(patch.records.size());
  int written = -1;
  if (!wait_until(60, [&] {
        written = records_written(target, patch);
        return written >= 2;
      }) ||
      written > total - 6) {
    check.fail("the run was not caught in the middle of its records (" + std::to_string(written) +
               " of " + std::to_string(total) + " written)");
    end_run(tools, folder, process, window);
    return check.finish();
  }
  if (!press(tools, folder, window, pressed.keys)) {
    check.fail(std::string("xdotool could not press ") + pressed.keys);
  }
  std::fprintf(stderr, "     %s pressed with %d of %d records written\n", pressed.keys, written,
               total);
  if (!wait_until(30, [&] { return target_is(target, patch.after); })) {
    check.fail("the target was left half-patched (" +
               std::to_string(records_written(target, patch)) + " of " + std::to_string(total) +
               " records)");
  }
  // As after any run, the key is asked for.
  expect_question_then_end_on_key(tools, folder, "SLOWPATCH.EXE", patch, process, window, {},
                                  check);
  return check.finish();
}

// The maker in a console window of its own, its answers typed there:
// ReadConsoleW gives the characters typed, whatever the console's code page,
// and the maker stores the target's name in code page 437, so "\u00dc.BIN"
// typed is 9A 2E 42 49 4E, and a NUL, in the trailer's name field.
bool maker_answers_typed(const Tools& tools, const Bytes& maker, const fs::path& work) {
  Checker check("the maker's answers typed at its console reach the trailer in code page 437");
  const fs::path folder = work / "maker";
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder, error);
  const Patch patch = small_patch();
  if (!write_file(folder / "KORVANEL.EXE", maker) ||
      !write_file(folder / "FIX.IPS", korvanel::testing::ips_stream(patch.records))) {
    check.fail("cannot write the case's files");
    return check.finish();
  }
  // A keyboard that has the letter, so that xdotool presses its key rather
  // than one it remaps for a moment (which wine's keyboard does not follow).
  if (!on_display(tools, folder, {tools.setxkbmap, "de"})) {
    check.fail("setxkbmap could not give the display a German keyboard");
    return check.finish();
  }
  const pid_t process =
      start_wine(tools, folder, {"start", "/wait", "/unix", "KORVANEL.EXE", "FIX.IPS"}, "start.log");
  Window window = 0;
  if (process < 0 ||
      !wait_until(60, [&] { return (window = tools.display->find("\\KORVANEL.EXE")) != 0; })) {
    check.fail("no console window opened");
    if (process >= 0) end_run(tools, folder, process, 0);
    return check.finish();
  }
  for (const char* answer : {"\xC3\x9C.BIN", "typed at the console", "NEW.EXE"}) {
    if (!xdotool(tools, folder, {"windowfocus", std::to_string(window)}) ||
        !xdotool(tools, folder, {"type", "--delay", "50", answer}) ||
        !xdotool(tools, folder, {"key", "Return"})) {
      check.fail(std::string("xdotool could not type ") + answer);
    }
  }
  Bytes made;
  if (!wait_until(30, [&] { return read_file(folder / "NEW.EXE", made) && made.size() > 104; })) {
    check.fail("the maker wrote no NEW.EXE");
  } else {
    const Bytes name(made.end() - 104, made.end() - 98);
    check.expect_bytes("the trailer's name", name, Bytes{0x9A, 0x2E, 0x42, 0x49, 0x4E, 0x00});
  }
  end_run(tools, folder, process, window);
  if (!on_display(tools, folder, {tools.setxkbmap, "us"})) check.fail("the keyboard stayed German");
  return check.finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 11) {
    std::fprintf(stderr, "usage: console_window_test STUB SLOW_STUB READER WORK_DIR WINE PREFIX "
                         "XVFB XDOTOOL MAKER SETXKBMAP\n");
    return 2;
  }
  Bytes stub, slow_stub, maker;
  if (!read_file(argv[1], stub) || !read_file(argv[2], slow_stub) || !read_file(argv[9], maker)) {
    std::fprintf(stderr, "cannot read the stubs and the maker\n");
    return 2;
  }
  const fs::path work = argv[4];
  std::error_code error;
  fs::create_directories(work, error);
  if (!dosbox_harness::can_run(argv[7], "xvfb") || !dosbox_harness::can_run(argv[8], "xdotool") ||
      !dosbox_harness::can_run(argv[10], "x11-xkb-utils")) {
    return dosbox_harness::skip_status();
  }
  XDisplay display;
  if (!display.start(argv[7], work / "xvfb.log")) {
    std::fprintf(stderr, "SKIP: Xvfb did not start (see %s)\n", (work / "xvfb.log").c_str());
    return dosbox_harness::skip_status();
  }
  const Tools tools{{argv[5], fs::absolute(argv[6])}, fs::absolute(argv[3]), argv[8], &display,
                    argv[10]};
  if (!wine_harness::prepare(tools.wine)) return dosbox_harness::skip_status();
  const wine_harness::Session session{tools.wine, true};

  bool passed = started_from_the_desktop(tools, stub, work, "", "desktop", small_patch(),
                                         work / "console-window.png");
  // The trailer's fields are code page 437 bytes: the window shows their
  // characters whatever its own code page; here 866, in which the same bytes
  // are other letters (wine takes it from the locale, which is no installed
  // one here, so no file name outside ASCII maps to this file system).
  Patch accented = small_patch();
  accented.info = "Traducci\xA2n al espa\xA4ol \xC9\xCD\xBB \xE0\xE1\xE3";
  accented.locale = "ru_RU.UTF-8";
  passed = started_from_the_desktop(tools, stub, work,
                                    " with its information line in code page 437",
                                    "code-page-437-info", accented, {}) &&
           passed;
  Patch named = small_patch();
  named.target_name = "\x9A\xE1.BIN";  // Üß.BIN
  named.target_file = "\xC3\x9C\xC3\x9F.BIN";
  passed = started_from_the_desktop(tools, stub, work, " with its target's name in code page 437",
                                    "code-page-437-name", named, {}) &&
           passed;
  // A file dropped onto it, outside ASCII and with blanks, is its argument:
  // the window shows the name as given. (Explorer gives the full path; a
  // relative one keeps the line short of the window's width here.)
  Patch dropped = small_patch();
  dropped.target_file =
      "\xD0\x9C\xD0\xBE\xD0\xB8 \xD0\xB8\xD0\xB3\xD1\x80\xD1\x8B/Castlevania (USA) \xC3\xA9.nes";
  dropped.arguments = {
      "\xD0\x9C\xD0\xBE\xD0\xB8 \xD0\xB8\xD0\xB3\xD1\x80\xD1\x8B\\Castlevania (USA) \xC3\xA9.nes"};
  passed = started_from_the_desktop(tools, stub, work, " with a file dropped onto it", "dropped",
                                    dropped, work / "console-window-dropped.png") &&
           passed;
  passed = started_by_cmd(tools, stub, work) && passed;
  for (const KeysDuringRun& pressed : keys_during_run) {
    passed = keys_while_records_are_written(tools, slow_stub, work, pressed) && passed;
  }
  // Last, as it changes the display's keyboard.
  passed = maker_answers_typed(tools, maker, work) && passed;
  return passed ? 0 : 1;
}
