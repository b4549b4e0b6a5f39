// Faults from outside, with the real programs: patch executables cut short or
// corrupted on the way to the user, targets that are devices, a maker killed
// in the middle of its copy, and patches of the largest sizes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "harness.h"
#include "tests/support/oracle.h"
#include "tests/support/same_bytes.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Transit, CutOrCorruptedPatchesPatchAllOrNothing) {
  TempDir dir;
  const std::string original = pattern(3000, 7);
  const std::string ips = encode_ips({Record::plain(10, pattern(700, 1)), Record::run(900, 2000, 0x5A),
                                      Record::plain(2990, "beyond the end"), Record::plain(0, "EOF")});
  const std::string whole = make_patch(dir.path(), ips, "TOOL.EXE", "sweep");
  const size_t stub = fs::file_size(stub_path());

  // Every 17th cut and byte flip in the stream, and every byte of the trailer:
  // the unit sweep covers every position, this proves the real programs.
  std::vector<std::string> damaged_files;
  for (size_t at = stub; at < whole.size(); at += at + 104 >= whole.size() ? 1 : 17) {
    damaged_files.push_back(whole.substr(0, at));
    std::string flipped = whole;
    flipped[at] = char(flipped[at] ^ 0x81);
    damaged_files.push_back(flipped);
  }
  int untouched = 0;
  for (const std::string& damaged : damaged_files) {
    SCOPED_TRACE(damaged.size());
    write_file(dir / "PATCH.EXE", damaged, 0755);
    write_file(dir / "TOOL.EXE", original);
    const Outcome shown = run_patch(dir.path(), "PATCH.EXE");
    auto model = korvanel::oracle::run_patcher(bytes_of(damaged), bytes_of(original), true);
    if (model.target_name != "TOOL.EXE") {
      model = korvanel::oracle::run_patcher(bytes_of(damaged), bytes_of(original), false);
    }
    EXPECT_EQ(shown.status, 0);
    // The model prints DOS's bytes; this Patcher their characters in UTF-8.
    EXPECT_EQ(shown.out, in_utf8(model.console));
    EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), text_of(model.target));
    untouched += read_file(dir / "TOOL.EXE") == original;
  }
  EXPECT_GT(untouched, 0);
}

// A target that is not a regular file is not opened, as on DOS and Windows:
// not /dev/null (which would take the records and report success), not
// /dev/full, not a FIFO (whose open may wait for a writer), not a socket,
// nor any of them behind a symbolic link.
struct NotRegular {
  const char* label;
  std::string name;                                    // the target name in the patch
  std::function<void(const std::string& dir)> make;    // makes it in the directory
};

void PrintTo(const NotRegular& row, std::ostream* out) { *out << row.label; }

class TargetThatIsNotARegularFile : public testing::TestWithParam<NotRegular> {};

TEST_P(TargetThatIsNotARegularFile, IsNotFound) {
  TempDir dir;
  GetParam().make(dir.path());
  make_patch(dir.path(), encode_ips({Record::plain(0, "x")}), GetParam().name, "device",
             "PATCH.EXE");
  const auto before = snapshot(dir.path());
  const Outcome shown = run_patch(dir.path(), "PATCH.EXE");
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, searching(name_field(GetParam().name), info_field("device")) +
                           not_found(name_field(GetParam().name)));
  EXPECT_EQ(snapshot(dir.path()), before);
}

void nothing(const std::string&) {}

INSTANTIATE_TEST_SUITE_P(
    Devices, TargetThatIsNotARegularFile,
    testing::Values(
        NotRegular{"null_device", "/dev/null", nothing},
        NotRegular{"full_device", "/dev/full", nothing},
        NotRegular{"fifo", "PIPE",
                   [](const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/PIPE").c_str(), 0666), 0); }},
        NotRegular{"socket", "SOCK",
                   [](const std::string& dir) {
                     // Bound and left behind when its descriptor is closed.
                     const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                     ASSERT_GE(fd, 0);
                     sockaddr_un address = {};
                     address.sun_family = AF_UNIX;
                     const std::string path = dir + "/SOCK";
                     ASSERT_LT(path.size(), sizeof address.sun_path);
                     std::copy(path.begin(), path.end(), address.sun_path);
                     ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                     close(fd);
                   }},
        NotRegular{"link_to_a_device", "LINK",
                   [](const std::string& dir) {
                     ASSERT_EQ(symlink("/dev/null", (dir + "/LINK").c_str()), 0);
                   }}),
    [](const testing::TestParamInfo<NotRegular>& p) { return std::string(p.param.label); });

// Starts the maker on `ips` in `directory` with `answers` on standard input
// and nothing captured, with `ignored_signal` ignored as nohup does; returns
// its process id.
pid_t start_maker(const std::string& directory, const std::string& ips, const std::string& answers_file,
                  int ignored_signal = 0) {
  const pid_t child = fork();
  if (child == 0) {
    if (ignored_signal != 0) signal(ignored_signal, SIG_IGN);
    if (chdir(directory.c_str()) != 0) _exit(126);
    if (!freopen(answers_file.c_str(), "r", stdin) || !freopen("/dev/null", "w", stdout)) _exit(126);
    execl(maker_path().c_str(), maker_path().c_str(), ips.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

// The maker's output while it is written in `directory`, once it holds at
// least `bytes`: found among the maker's descriptors, since it has no name
// there. Where the file system has no unnamed files it is written under a
// temporary name, returned in `temporary`. False when the maker ended first.
bool wait_for_output_in_progress(const std::string& directory, pid_t maker, uintmax_t bytes,
                                 std::string& temporary) {
  const std::string descriptors = "/proc/" + std::to_string(maker) + "/fd";
  for (;;) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(descriptors, ignored)) {
      const fs::path file = fs::read_symlink(entry.path(), ignored);
      if (file.parent_path() != directory || fs::file_size(entry.path(), ignored) < bytes) continue;
      const std::string name = file.filename();
      temporary = name.rfind(".NEW.EXE.korvanel-", 0) == 0 ? name : "";
      return true;
    }
    int status = 0;
    if (waitpid(maker, &status, WNOHANG) == maker) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TEST(Interruption, KilledMakerLeavesTheOutputCompleteOrAbsent) {
  TempDir dir;
  TempDir inputs;  // apart, so that the comparisons of `dir` need not read it
  // 128 MiB of records: long enough a copy to be caught in the middle.
  std::string ips = "PATCH";
  const std::string record = std::string("\x01\x00\x00\xFF\xFF", 5) + pattern(65535, 3);
  for (int i = 0; i < 2048; ++i) ips += record;
  ips += "EOF";
  write_file(inputs / "fix.ips", ips);
  write_file(inputs / "answers", answers("TOOL.EXE", "interrupted", "NEW.EXE"));

  for (int signal_number : {SIGKILL, SIGTERM, SIGINT}) {
    for (bool older_output : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "signal " << signal_number << ", older output " << older_output);
      if (older_output) write_file(dir / "NEW.EXE", "the previous patch");
      const auto before = snapshot(dir.path());
      const pid_t maker = start_maker(dir.path(), inputs / "fix.ips", inputs / "answers");
      std::string temporary;
      ASSERT_TRUE(wait_for_output_in_progress(dir.path(), maker, 1 << 20, temporary))
          << "the maker finished before it could be interrupted";
      kill(maker, signal_number);
      int status = 0;
      ASSERT_EQ(waitpid(maker, &status, 0), maker);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);

      // An unnamed output vanishes with the maker, whatever ends it. A
      // temporary name is removed by a caught signal; SIGKILL cannot be
      // caught and leaves it, but never touches the output's name.
      auto after = snapshot(dir.path());
      if (signal_number == SIGKILL && !temporary.empty()) {
        EXPECT_EQ(after.erase(temporary), 1u);
        fs::remove(dir / temporary);
      }
      EXPECT_EQ(after, before);
    }
  }
}

TEST(Interruption, IgnoredSignalsStayIgnoredByTheMaker) {
  TempDir dir;
  TempDir inputs;
  std::string ips = "PATCH";
  const std::string record = std::string("\x01\x00\x00\xFF\xFF", 5) + pattern(65535, 4);
  for (int i = 0; i < 1024; ++i) ips += record;
  ips += "EOF";
  write_file(inputs / "fix.ips", ips);
  write_file(inputs / "answers", answers("TOOL.EXE", "nohup", "NEW.EXE"));
  const pid_t maker = start_maker(dir.path(), inputs / "fix.ips", inputs / "answers", SIGHUP);
  std::string temporary;
  ASSERT_TRUE(wait_for_output_in_progress(dir.path(), maker, 1 << 20, temporary));
  kill(maker, SIGHUP);
  int status = 0;
  ASSERT_EQ(waitpid(maker, &status, 0), maker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(fs::file_size(dir / "NEW.EXE"), fs::file_size(stub_path()) + ips.size() + 104);
}

TEST(Interruption, PatcherFinishesWhatItStarted) {
  TempDir dir;
  // Enough records that the run is still going when the signal comes.
  std::vector<Record> records;
  for (uint32_t i = 0; i < 400000; ++i) records.push_back(Record::plain(i * 37 % 0x400000, "x"));
  const std::string ips = encode_ips(records);
  write_file(dir / "TOOL.EXE", pattern(1 << 22, 8));
  make_patch(dir.path(), ips, "TOOL.EXE", "signals", "PATCH.EXE");

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t patch = fork();
  if (patch == 0) {
    if (chdir(dir.path().c_str()) != 0 || dup2(out[1], 1) < 0) _exit(126);
    execl("./PATCH.EXE", "./PATCH.EXE", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // Once the banner is out, the run has reached its own code: end it then.
  std::string shown;
  char buffer[4096];
  bool signalled = false;
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, size_t(got));
    if (!signalled && shown.find("Patching...") != std::string::npos) {
      for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) kill(patch, signal_number);
      signalled = true;
    }
  }
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(patch, &status, 0), patch);
  EXPECT_TRUE(signalled);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(shown, searching(name_field("TOOL.EXE"), info_field("signals")) + patching_text +
                       patched_text);
  const Bytes stream = bytes_of(ips);
  const auto expected =
      korvanel::oracle::apply_records(stream.data() + 5, stream.size() - 5, bytes_of(pattern(1 << 22, 8)));
  ASSERT_TRUE(expected);
  EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), text_of(*expected));
}

// Standard output a pipe whose reader is gone before the first text: each
// write fails (EPIPE) instead of SIGPIPE ending the run, so the texts are lost
// and the target is still patched whole.
TEST(Interruption, PatcherWithItsOutputClosedPatchesTheWholeTarget) {
  TempDir dir;
  const std::string original = pattern(5000, 3);
  const std::string ips = encode_ips({Record::plain(7, "PATCHED"), Record::run(4000, 2000, 0x41)});
  write_file(dir / "TOOL.EXE", original);
  make_patch(dir.path(), ips, "TOOL.EXE", "no reader");

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);
  const pid_t patch = fork();
  if (patch == 0) {
    // The actions and mask a shell gives a program, whatever this test's are.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(dir.path().c_str()) != 0 || dup2(out[1], 1) < 0) _exit(126);
    execl("./NEW.EXE", "./NEW.EXE", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  int status = 0;
  ASSERT_EQ(waitpid(patch, &status, 0), patch);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "");
  const Bytes stream = bytes_of(ips);
  const auto expected =
      korvanel::oracle::apply_records(stream.data() + 5, stream.size() - 5, bytes_of(original));
  ASSERT_TRUE(expected);
  EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), text_of(*expected));
}

TEST(Scale, IpsFilesTooLongForAPatchExecutableAreRefused) {
  // Sparse files, "PATCH" at the start and "EOF" at the end: one byte more
  // than the Patcher can reach with its signed 32-bit distance, and one whose
  // length does not fit 32 bits at all (it would wrap to 8).
  const uint64_t stub = fs::file_size(stub_path());
  for (uint64_t size : {uint64_t(INT32_MAX) - 104 - stub + 1, (uint64_t(1) << 32) + 8}) {
    SCOPED_TRACE(size);
    TempDir dir;
    write_file(dir / "big.ips", "PATCH");
    fs::resize_file(dir / "big.ips", size);
    {
      std::fstream end(dir / "big.ips", std::ios::in | std::ios::out | std::ios::binary);
      end.seekp(std::streamoff(size - 3));
      end.write("EOF", 3);
    }
    const Outcome made = run_maker(dir.path(), "big.ips", answers("TOOL.EXE", "big", "NEW.EXE"));
    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.out, "Tessalon\n\nInvalid IPS patch file.\n\n");
    EXPECT_FALSE(exists(dir / "NEW.EXE"));
  }
}

// A target of 4 GiB or more has an end beyond every 32-bit position; records
// inside its first 16 MiB are still written, and the file keeps its length.
TEST(Scale, TargetsOfFourGibibytesAndMoreArePatched) {
  for (const uint64_t size : {uint64_t(1) << 32, (uint64_t(5) << 30) + 3}) {
    SCOPED_TRACE(size);
    TempDir dir;
    write_file(dir / "DISK.IMG", "head");
    fs::resize_file(dir / "DISK.IMG", size);  // sparse: no space is used
    make_patch(dir.path(), encode_ips({Record::plain(1, "EA"), Record::run(0xFFFFFF, 1, 'Z')}),
               "DISK.IMG", "", "PATCH.EXE");
    const Outcome patched = run_patch(dir.path(), "PATCH.EXE");
    EXPECT_EQ(patched.out,
              searching(name_field("DISK.IMG"), info_field("")) + patching_text + patched_text);
    EXPECT_EQ(fs::file_size(dir / "DISK.IMG"), size);
    std::ifstream image(dir / "DISK.IMG", std::ios::binary);
    std::string head(4, '\0');
    image.read(head.data(), 4);
    EXPECT_EQ(head, "hEAd");
    image.seekg(0xFFFFFF);
    EXPECT_EQ(image.get(), 'Z');
  }
}

// A guarded patch for an original of 4 GiB and 3 bytes, a sparse file: the
// maker writes its length in 64 bits, and the Patcher, which reads the whole
// target, refuses it with its byte 4 GiB behind the first record's changed to
// that record's byte (a 32-bit position would take it for one the record
// writes), patches it, and then knows the result. Each run reads the 4 GiB:
// this test takes seconds.
TEST(Scale, GuardedPatchKnowsTargetsPastFourGibibytes) {
  const uint64_t size = (uint64_t(1) << 32) + 3;
  TempDir dir;
  // "head", zeros, "end" from 4 GiB on; `at_four_gib` changes the end's bytes.
  const auto lay_out = [&](const std::string& name, const std::string& at_four_gib) {
    write_file(dir / name, "head");
    fs::resize_file(dir / name, size);
    std::fstream end(dir / name, std::ios::in | std::ios::out | std::ios::binary);
    end.seekp(std::streamoff(uint64_t(1) << 32));
    end.write(at_four_gib.data(), 3);
  };
  lay_out("ORIGINAL.IMG", "end");
  write_file(dir / "fix.ips", encode_ips({Record::plain(1, "EA"), Record::run(0xFFFFFF, 1, 'Z')}));
  const Outcome made =
      run_maker(dir.path(), "fix.ips", answers("DISK.IMG", "", "PATCH.EXE"), "ORIGINAL.IMG");
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  ASSERT_EQ(made.out, maker_success("PATCH.EXE"));
  fs::remove(dir / "ORIGINAL.IMG");
  // The guard stands at the stub's end; its original_length at 12, 8 bytes.
  const std::string patch = read_file(dir / "PATCH.EXE");
  const size_t guard = fs::file_size(stub_path());
  ASSERT_EQ(patch.substr(guard, 4), "KVRD");
  uint64_t original_length = 0;
  for (size_t i = 8; i-- > 0;) {
    original_length = original_length << 8 | uint8_t(patch[guard + 12 + i]);
  }
  EXPECT_EQ(original_length, size);

  // The target's first 16 MiB and its last bytes, which the runs may change.
  const auto ends_of = [&] {
    std::ifstream image(dir / "DISK.IMG", std::ios::binary);
    std::string front(16 << 20, '\0');
    std::string back(3, '\0');
    image.read(front.data(), std::streamsize(front.size()));
    image.seekg(std::streamoff(uint64_t(1) << 32));
    image.read(back.data(), 3);
    return std::pair{front, back};
  };
  std::string unpatched(16 << 20, '\0');
  unpatched.replace(0, 4, "head");
  std::string patched = unpatched;
  patched.replace(1, 2, "EA");
  patched[0xFFFFFF] = 'Z';
  const std::string searched = searching(name_field("DISK.IMG"), info_field(""));
  struct Case {
    const char* what;
    // The bytes from 4 GiB on of a target laid out afresh; empty: the target
    // is what the run before left.
    std::string laid_out;
    std::string shown;  // behind the search line
    std::string front;  // the first 16 MiB afterwards
    std::string back;   // the bytes from 4 GiB on afterwards
  };
  const Case cases[] = {
      {"the original with the byte 4 GiB behind the first record's changed", "eEd",
       "\r\nError: This is not the file this patch was made for.\r\n", unpatched, "eEd"},
      {"the original", "end", patching_text + patched_text, patched, "end"},
      {"the result", "", "\r\nThis file is already patched.\r\n", patched, "end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.laid_out.empty()) lay_out("DISK.IMG", c.laid_out);
    const Outcome shown = run_patch(dir.path(), "PATCH.EXE");
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, searched + c.shown);
    EXPECT_EQ(fs::file_size(dir / "DISK.IMG"), size);
    const auto [front, back] = ends_of();
    EXPECT_SAME_BYTES(front, c.front);
    EXPECT_EQ(back, c.back);
  }
}

TEST(Scale, LargestPatchesApplyWithFlatMemory) {
  TempDir dir;
  std::mt19937 random(2026);
  // Hundreds of thousands of records over a 16 MiB target, with runs, and the
  // records that reach the highest offset.
  std::vector<Record> records;
  for (int i = 0; i < 300000; ++i) {
    const uint32_t offset = uint32_t(random() % 0xFFFF00);
    if (offset >> 8 == 0x454F) continue;  // keep clear of the end marker's value
    if (i % 5 == 0) {
      records.push_back(Record::run(offset, uint16_t(random() % 200), uint8_t(random())));
    } else {
      records.push_back(Record::plain(offset, pattern(size_t(1 + random() % 200), uint32_t(i))));
    }
  }
  records.push_back(Record::run(0xFFFFFF - 65534, 65535, 0xEE));
  records.push_back(Record::plain(0xFFFFFF, "!"));
  const std::string big_ips = encode_ips(records);
  ASSERT_GT(big_ips.size(), 20u << 20);
  const std::string big_target = pattern(16 << 20, 5);

  const std::string small_ips = encode_ips({Record::plain(5, "small"), Record::run(9, 3, 1)});
  const std::string small_target = pattern(1 << 20, 6);

  long peak[2] = {};
  int i = 0;
  for (const auto& [ips, target] : {std::pair{&small_ips, &small_target}, std::pair{&big_ips, &big_target}}) {
    write_file(dir / "TOOL.EXE", *target);
    make_patch(dir.path(), *ips, "TOOL.EXE", "scale", "PATCH.EXE");
    Launch launch;
    launch.program = KORVANEL_PEAK_MEMORY_PATH;
    launch.arguments = {launch.program, dir / "peak", "./PATCH.EXE"};
    launch.directory = dir.path();
    const Outcome shown = run(launch);
    EXPECT_EQ(shown.out, searching(name_field("TOOL.EXE"), info_field("scale")) + patching_text +
                             patched_text);
    peak[i++] = std::stol(read_file(dir / "peak"));
    const Bytes stream = bytes_of(*ips);
    const auto expected = korvanel::oracle::apply_records(stream.data() + 5, stream.size() - 5, bytes_of(*target));
    ASSERT_TRUE(expected);
    EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), text_of(*expected));
  }
  EXPECT_EQ(fs::file_size(dir / "TOOL.EXE"), 16u << 20);
  // The Patcher allocates nothing: a 16 MiB target and a 300,000-record
  // stream take no more memory than a small patch, within page noise.
  EXPECT_LT(peak[1] - peak[0], 512) << peak[0] << " KiB against " << peak[1] << " KiB";
}

}  // namespace
}  // namespace e2e
