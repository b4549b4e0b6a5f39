// The native maker and patch executables stopped where no message can be
// given: each is run under ptrace and killed with SIGKILL on entering one of
// its system calls that change files, before the kernel makes it, at every
// such call in turn. A killed maker must leave its output's directory as it
// was (no temporary file, an older output intact) until its output is named;
// a killed Patcher's target must come out exact when the patch executable is
// run again. The same tracing cuts the IPS file shorter while
// the maker waits for its answers.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "harness.h"
#include "tests/support/oracle.h"
#include "tests/support/same_bytes.h"

namespace e2e {
namespace {

// --- Tracing -------------------------------------------------------------------

// What the tracer does with a call it stopped at.
enum class Action { go_on, kill };

// Called on entering each system call of the child, with its number and
// first argument; `made` lists the calls the child had made before it.
using OnCall = std::function<Action(long number, unsigned long long first,
                                    const std::vector<long>& made)>;

struct Traced {
  bool killed = false;
  int status = -1;         // the exit status when not killed
  std::vector<long> made;  // the numbers of the calls completed
};

[[noreturn]] void child_fails(const char* what) {
  perror(what);
  _exit(127);
}

// Runs `program` with `arguments` in `directory` under ptrace, its standard
// input `input`, its standard output into the file `output`, and asks
// `on_call` at the entry of each of its system calls.
Traced trace(const std::string& directory, const std::vector<std::string>& arguments,
             const std::string& input, const std::string& output, const OnCall& on_call) {
  int answers[2];
  if (pipe(answers) != 0) throw std::runtime_error("pipe");
  // The answers are a few bytes: the pipe holds them all before the child runs.
  if (write(answers[1], input.data(), input.size()) != ssize_t(input.size())) {
    throw std::runtime_error("write to pipe");
  }
  ::close(answers[1]);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // A program built with the sanitizers cannot look for leaks while traced
  // (LeakSanitizer ends it with status 1 instead): that search is left out.
  const char* const sanitizer_options = getenv("ASAN_OPTIONS");
  const std::string no_leak_search =
      std::string(sanitizer_options != nullptr ? sanitizer_options : "") + ":detect_leaks=0";
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(answers[0], 0) < 0 || dup2(out, 1) < 0) child_fails("redirect");
    if (chdir(directory.c_str()) != 0) child_fails("chdir");
    if (setenv("ASAN_OPTIONS", no_leak_search.c_str(), 1) != 0) child_fails("setenv");
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) child_fails("ptrace");
    execv(argv[0], argv.data());
    child_fails("execv");
  }
  ::close(answers[0]);

  Traced traced;
  int status = 0;
  // The child stops with SIGTRAP once its program is loaded.
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    throw std::runtime_error("the traced child did not start");
  }
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  bool in_call = false;
  long current = -1;
  int signal_to_pass = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(long(signal_to_pass)));
    signal_to_pass = 0;
    if (waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid");
    if (WIFEXITED(status)) {
      traced.status = WEXITSTATUS(status);
      return traced;
    }
    if (WIFSIGNALED(status)) {
      traced.status = 128 + WTERMSIG(status);
      return traced;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal_to_pass = WSTOPSIG(status);
      continue;
    }
    // System-call stops come in pairs, entry then exit, one call at a time.
    user_regs_struct registers;
    ptrace(PTRACE_GETREGS, child, nullptr, &registers);
    if (in_call) {
      traced.made.push_back(current);
      in_call = false;
      continue;
    }
    in_call = true;
    current = long(registers.orig_rax);
    if (on_call(current, registers.rdi, traced.made) == Action::kill) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      traced.killed = true;
      return traced;
    }
  }
}

// The calls by which a program changes a file or a directory.
const std::set<long> changing_calls = {
    SYS_open,      SYS_openat, SYS_write,  SYS_pwrite64,  SYS_pwritev, SYS_fsync,
    SYS_fdatasync, SYS_ftruncate, SYS_fchmod, SYS_link,  SYS_linkat,  SYS_rename,
    SYS_renameat,  SYS_renameat2, SYS_unlink, SYS_unlinkat, SYS_close,
};

// Kills the child at its `nth` call of `changing_calls`, and notes which
// call that was in `stopped_at`.
OnCall kill_at(int nth, long& stopped_at) {
  auto seen = std::make_shared<int>(0);
  return [=, &stopped_at](long number, unsigned long long, const std::vector<long>&) {
    if (changing_calls.count(number) == 0 || ++*seen != nth) return Action::go_on;
    stopped_at = number;
    return Action::kill;
  };
}

// Whether `made` holds a call that can give a file its name: a link or a move.
bool has_named(const std::vector<long>& made) {
  return std::any_of(made.begin(), made.end(), [](long number) {
    return number == SYS_link || number == SYS_linkat || number == SYS_rename ||
           number == SYS_renameat || number == SYS_renameat2;
  });
}

// --- The maker -------------------------------------------------------------------

// Longer than two of the output's 64 KiB write-back windows.
const std::string maker_ips = encode_ips({Record::plain(2, "ab"), Record::run(9, 4, 'r'),
                                          Record::plain(5000, pattern(65535, 1)),
                                          Record::plain(80000, pattern(60000, 2))});

TEST(KilledMaker, LeavesTheDirectoryAsItWasUntilTheOutputIsInPlace) {
  TempDir reference;
  const std::string made = make_patch(reference.path(), maker_ips, "TOOL.EXE", "info");
  TempDir console;
  const std::string replies = answers("TOOL.EXE", "info", "NEW.EXE");
  const std::vector<std::string> arguments = {maker_path(), "fix.ips"};

  for (const bool older_output : {false, true}) {
    bool finished = false;
    int kills_as_before = 0;
    bool seen_in_place = false;
    for (int nth = 1; !finished; ++nth) {
      SCOPED_TRACE("killed at call " + std::to_string(nth) +
                   (older_output ? ", over an older output" : ""));
      TempDir dir;
      write_file(dir / "fix.ips", maker_ips);
      if (older_output) write_file(dir / "NEW.EXE", "an older patch executable", 0755);
      const auto before = snapshot(dir.path());
      long stopped_at = -1;
      const Traced traced =
          trace(dir.path(), arguments, replies, console / "out", kill_at(nth, stopped_at));
      finished = !traced.killed;
      if (finished) {
        EXPECT_EQ(traced.status, 0);
      }

      // The directory is as it was; or it holds the complete output in place
      // and nothing else, once a link or a move has been made, and from then
      // on; or, over an older output, the complete output was linked under a
      // temporary name to be moved over it and the kill came between the
      // two (at the close or the move), which leaves it there, the older
      // output intact.
      auto after = snapshot(dir.path());
      const bool as_before = after == before;
      const bool in_place = after.size() == 2 && after.count("NEW.EXE") == 1 &&
                            read_file(dir / "NEW.EXE") == made;
      const auto temporary = std::find_if(after.begin(), after.end(), [](const auto& entry) {
        return entry.first.starts_with(".NEW.EXE.korvanel-");
      });
      bool temporary_beside = false;
      if (temporary != after.end() && read_file(dir / temporary->first) == made) {
        after.erase(temporary->first);
        temporary_beside = after == before;
      }
      EXPECT_TRUE(as_before || in_place || temporary_beside) << "the directory changed";
      if (in_place) {
        EXPECT_TRUE(finished || has_named(traced.made));
      }
      if (finished || seen_in_place) {
        EXPECT_TRUE(in_place) << "the output went out of place again";
      }
      if (temporary_beside) {
        EXPECT_TRUE(older_output && has_named(traced.made));
      }
      seen_in_place |= in_place;
      kills_as_before += as_before;
    }
    EXPECT_TRUE(seen_in_place);
    // The output's writes alone are more than this.
    EXPECT_GT(kills_as_before, 4);
  }
}

// The IPS file is checked before the questions and copied after them; cut
// shorter in between, the copy is refused and nothing is written.
struct Cut {
  const char* label;
  size_t length;
};

void PrintTo(const Cut& cut, std::ostream* out) { *out << cut.label; }

class IpsFileCutWhileTheMakerWaits : public testing::TestWithParam<Cut> {};

TEST_P(IpsFileCutWhileTheMakerWaits, WritesNothing) {
  for (const bool older_output : {false, true}) {
    SCOPED_TRACE(older_output ? "over an older output" : "no older output");
    TempDir dir;
    TempDir console;
    write_file(dir / "fix.ips", maker_ips);
    if (older_output) write_file(dir / "NEW.EXE", "an older patch executable", 0755);
    const std::string cut_ips = maker_ips.substr(0, GetParam().length);
    bool cut = false;
    // The first read of standard input waits for the first answer.
    const OnCall cut_at_first_answer = [&](long number, unsigned long long first,
                                           const std::vector<long>&) {
      if (number == SYS_read && first == 0 && !cut) {
        write_file(dir / "fix.ips", cut_ips);
        cut = true;
      }
      return Action::go_on;
    };
    auto others_before = snapshot(dir.path());
    others_before.erase("fix.ips");
    const Traced traced = trace(dir.path(), {maker_path(), "fix.ips"},
                                answers("TOOL.EXE", "info", "NEW.EXE"), console / "out",
                                cut_at_first_answer);
    ASSERT_TRUE(cut);
    EXPECT_EQ(traced.status, 1);
    const std::string printed = read_file(console / "out");
    EXPECT_TRUE(printed.ends_with("Can't write \"NEW.EXE\".\n\n")) << printed;
    auto files = snapshot(dir.path());
    EXPECT_EQ(read_file(dir / "fix.ips"), cut_ips);
    files.erase("fix.ips");
    EXPECT_EQ(files, others_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Maker, IpsFileCutWhileTheMakerWaits,
                         testing::Values(Cut{"by_its_last_byte", maker_ips.size() - 1},
                                         Cut{"inside_a_record", 5000},
                                         Cut{"to_its_header", 5}, Cut{"to_nothing", 0}),
                         [](const testing::TestParamInfo<Cut>& p) {
                           return std::string(p.param.label);
                         });

// --- The Patcher -------------------------------------------------------------------

// A target that grows by more than one of the growth's 64 KiB writes, and
// records spread over it, the old end crossed, in front of and behind it.
const uint32_t target_size = 70000;
const std::vector<Record> patcher_records = {
    Record::plain(10, "hello"),       Record::plain(30000, pattern(40000, 3)),
    Record::run(69990, 30, 'r'),      Record::plain(100000, pattern(65535, 4)),
    Record::plain(200000, "the end"), Record::plain(20, pattern(3000, 5)),
};

// Unguarded, and guarded: a guarded patch must take every state a kill
// leaves as one to complete (or, once every record is written, as its
// result), never as another file.
class KilledPatcher : public ::testing::TestWithParam<bool> {};

TEST_P(KilledPatcher, RunAgainCompletesTheTargetExactly) {
  const bool guarded = GetParam();
  TempDir made;
  const std::string ips = encode_ips(patcher_records);
  const std::string original = pattern(target_size, 6);
  std::string patch;
  if (guarded) {
    write_file(made / "fix.ips", ips);
    write_file(made / "TOOL.EXE", original);
    const Outcome maker =
        run_maker(made.path(), "fix.ips", answers("TOOL.EXE", "info", "NEW.EXE"), "TOOL.EXE");
    ASSERT_EQ(maker.status, 0) << maker.out << maker.err;
    patch = read_file(made / "NEW.EXE");
  } else {
    patch = make_patch(made.path(), ips, "TOOL.EXE", "info");
  }
  // The independent applier's result for the records after "PATCH".
  const auto expected = korvanel::oracle::apply_records(
      reinterpret_cast<const uint8_t*>(ips.data()) + 5, ips.size() - 5,
      korvanel::oracle::Bytes(original.begin(), original.end()));
  ASSERT_TRUE(expected.has_value());
  const std::string patched(expected->begin(), expected->end());
  const std::string already = "\r\nThis file is already patched.\r\n";
  TempDir console;

  bool finished = false;
  int kills = 0;
  std::set<long> killed_at;
  for (int nth = 1; !finished; ++nth) {
    SCOPED_TRACE("killed at call " + std::to_string(nth));
    TempDir dir;
    write_file(dir / "NEW.EXE", patch, 0755);
    write_file(dir / "TOOL.EXE", original);
    long stopped_at = -1;
    const Traced traced =
        trace(dir.path(), {"./NEW.EXE"}, "", console / "out", kill_at(nth, stopped_at));
    finished = !traced.killed;
    if (traced.killed) {
      ++kills;
      killed_at.insert(stopped_at);
      const Outcome again = run_patch(dir.path(), "NEW.EXE");
      EXPECT_EQ(again.status, 0);
      EXPECT_TRUE(again.out.ends_with(patched_text) || (guarded && again.out.ends_with(already)))
          << again.out;
    } else {
      EXPECT_EQ(traced.status, 0);
    }
    EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), patched)
        << "the target is not the independent applier's result";
  }
  // The kills came at writes (of the growth and of the records) and at syncs.
  EXPECT_TRUE(killed_at.count(SYS_pwrite64) != 0 && killed_at.count(SYS_fdatasync) != 0);
  EXPECT_GT(kills, 8);
}

INSTANTIATE_TEST_SUITE_P(Patches, KilledPatcher, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "guarded" : "unguarded");
                         });

}  // namespace
}  // namespace e2e
