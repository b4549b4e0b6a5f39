// The system-call seam (platform/posix/system_calls.h) on real files. This
// one source is built twice, against each implementation: over the C library
// (tests named Libc.*) and as raw x86-64 system calls, the Patcher's
// (Linux.*). Both must give the kernel's results, error numbers included, so
// the layer above means the same thing in the makers and in the Patcher.
#include "platform/posix/system_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "format/bytes.h"
#include "tests/support/same_bytes.h"
#include "tests/support/skips.h"

namespace {

namespace sys = korvanel::os::sys;

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/korvanel-system-calls-XXXXXX";
    path_ = mkdtemp(name) != nullptr ? name : "";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A descriptor from sys::openat, closed at the end of the test by the C library.
struct Opened {
  long fd;
  explicit Opened(long result) : fd(result) {}
  ~Opened() {
    if (fd >= 0) ::close(int(fd));
  }
  int operator*() const { return int(fd); }
};

// --- Failures come back as the kernel's negative error numbers ---------------------

struct Refusal {
  const char* label;
  long (*call)(const TempDir& dir);
  long error;
};

void PrintTo(const Refusal& row, std::ostream* out) { *out << row.label; }

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, ReturnTheNegativeErrorNumber) {
  TempDir dir;
  write_file(dir / "file", "0123456789");
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  EXPECT_EQ(GetParam().call(dir), -GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    SystemCalls, Refusals,
    testing::Values(
        Refusal{"open_of_a_missing_file",
                [](const TempDir& dir) {
                  return sys::openat(sys::current_directory, (dir / "missing").c_str(),
                                     sys::open_read_only);
                },
                ENOENT},
        Refusal{"open_of_a_file_as_a_directory",
                [](const TempDir& dir) {
                  return sys::openat(sys::current_directory, (dir / "file").c_str(),
                                     sys::open_read_only | sys::open_directory);
                },
                ENOTDIR},
        Refusal{"open_of_a_directory_for_writing",
                [](const TempDir& dir) {
                  return sys::openat(sys::current_directory, (dir / "sub").c_str(),
                                     sys::open_read_write);
                },
                EISDIR},
        Refusal{"exclusive_create_of_an_existing_file",
                [](const TempDir& dir) {
                  return sys::openat(sys::current_directory, (dir / "file").c_str(),
                                     sys::open_read_write | sys::open_create |
                                         sys::open_exclusive,
                                     0600);
                },
                EEXIST},
        Refusal{"rename_of_a_missing_file",
                [](const TempDir& dir) {
                  return sys::rename((dir / "missing").c_str(), (dir / "other").c_str());
                },
                ENOENT},
        Refusal{"rename_of_a_file_over_a_directory",
                [](const TempDir& dir) {
                  return sys::rename((dir / "file").c_str(), (dir / "sub").c_str());
                },
                EISDIR},
        Refusal{"removal_of_a_missing_file",
                [](const TempDir& dir) { return sys::unlink((dir / "missing").c_str()); },
                ENOENT},
        Refusal{"status_of_a_missing_file",
                [](const TempDir& dir) {
                  sys::FileStatus status;
                  return sys::newfstatat(sys::current_directory, (dir / "missing").c_str(),
                                         status, 0);
                },
                ENOENT},
        Refusal{"access_to_a_missing_file",
                [](const TempDir& dir) {
                  return sys::faccessat(sys::current_directory, (dir / "missing").c_str(),
                                        sys::may_read);
                },
                ENOENT},
        Refusal{"seek_before_the_start",
                [](const TempDir& dir) {
                  Opened file(sys::openat(sys::current_directory, (dir / "file").c_str(),
                                          sys::open_read_only));
                  return sys::lseek(*file, -11, sys::from_end);
                },
                EINVAL},
        Refusal{"write_to_a_file_open_for_reading",
                [](const TempDir& dir) {
                  Opened file(sys::openat(sys::current_directory, (dir / "file").c_str(),
                                          sys::open_read_only));
                  return sys::pwrite64(*file, "x", 1, 0);
                },
                EBADF},
        Refusal{"directory_entries_of_a_file",
                [](const TempDir& dir) {
                  Opened file(sys::openat(sys::current_directory, (dir / "file").c_str(),
                                          sys::open_read_only));
                  char buffer[512];
                  return sys::getdents64(*file, buffer, sizeof buffer);
                },
                ENOTDIR},
        // A descriptor that is not open, for each call that takes one.
        Refusal{"read_of_a_closed_descriptor",
                [](const TempDir&) {
                  char byte;
                  return sys::read(1000, &byte, 1);
                },
                EBADF},
        Refusal{"write_to_a_closed_descriptor",
                [](const TempDir&) { return sys::write(1000, "x", 1); }, EBADF},
        Refusal{"status_of_a_closed_descriptor",
                [](const TempDir&) {
                  sys::FileStatus status;
                  return sys::fstat(1000, status);
                },
                EBADF},
        Refusal{"sync_of_a_closed_descriptor", [](const TempDir&) { return sys::fsync(1000); },
                EBADF},
        Refusal{"data_sync_of_a_closed_descriptor",
                [](const TempDir&) { return sys::fdatasync(1000); }, EBADF},
        Refusal{"link_to_a_name_that_exists",
                [](const TempDir& dir) {
                  write_file(dir / "other", "");
                  return sys::linkat(sys::current_directory, (dir / "file").c_str(),
                                     sys::current_directory, (dir / "other").c_str(), 0);
                },
                EEXIST},
        Refusal{"unnamed_file_in_a_file",
                [](const TempDir& dir) {
                  return sys::openat(sys::current_directory, (dir / "file").c_str(),
                                     sys::open_unnamed_file | sys::open_read_write, 0600);
                },
                ENOTDIR},
        Refusal{"truncation_of_a_closed_descriptor",
                [](const TempDir&) { return sys::ftruncate(1000, 0); }, EBADF},
        Refusal{"close_of_a_closed_descriptor", [](const TempDir&) { return sys::close(1000); },
                EBADF},
        Refusal{"permissions_of_a_closed_descriptor",
                [](const TempDir&) { return sys::fchmod(1000, 0600); }, EBADF},
        Refusal{"signal_that_cannot_be_ignored",
                [](const TempDir&) { return sys::ignore_signal(SIGKILL); }, EINVAL}),
    [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.label); });

// --- What succeeds ------------------------------------------------------------------

TEST(SystemCalls, TransfersMoveTheBytesAndOnlyTheSequentialOnesMoveThePosition) {
  TempDir dir;
  write_file(dir / "file", "0123456789");
  Opened file(sys::openat(sys::current_directory, (dir / "file").c_str(), sys::open_read_write));
  ASSERT_GE(file.fd, 0);

  char buffer[16] = {};
  EXPECT_EQ(sys::pread64(*file, buffer, 4, 3), 4);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(sys::pwrite64(*file, "ab", 2, 8), 2);
  EXPECT_EQ(sys::lseek(*file, 0, sys::from_current), 0);

  EXPECT_EQ(sys::read(*file, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "012");
  EXPECT_EQ(sys::write(*file, "XY", 2), 2);
  EXPECT_EQ(sys::lseek(*file, 0, sys::from_current), 5);
  EXPECT_EQ(sys::lseek(*file, -3, sys::from_end), 7);
  EXPECT_EQ(sys::read(*file, buffer, sizeof buffer), 3) << "the rest up to the end";
  EXPECT_EQ(sys::read(*file, buffer, sizeof buffer), 0) << "at the end";
  EXPECT_EQ(sys::pread64(*file, buffer, 4, 100), 0) << "past the end";
  EXPECT_EQ(read_file(dir / "file"), "012XY567ab");
}

TEST(SystemCalls, StatusTellsTypeSizeAndIdentityAsTheCLibraryDoes) {
  TempDir dir;
  write_file(dir / "file", std::string(1234, 'x'));
  ASSERT_EQ(::chmod((dir / "file").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
  struct stat expected;
  ASSERT_EQ(::stat((dir / "file").c_str(), &expected), 0);

  Opened file(sys::openat(sys::current_directory, (dir / "file").c_str(), sys::open_read_only));
  sys::FileStatus through_descriptor{};
  ASSERT_EQ(sys::fstat(*file, through_descriptor), 0);
  EXPECT_EQ(through_descriptor.mode, sys::type_regular | 0640);
  EXPECT_EQ(through_descriptor.size, 1234);
  EXPECT_EQ(through_descriptor.device, uint64_t(expected.st_dev));
  EXPECT_EQ(through_descriptor.inode, uint64_t(expected.st_ino));

  sys::FileStatus followed{};
  ASSERT_EQ(sys::newfstatat(sys::current_directory, (dir / "link").c_str(), followed, 0), 0);
  EXPECT_EQ(followed.inode, uint64_t(expected.st_ino));
  EXPECT_EQ(followed.mode & sys::type_mask, sys::type_regular);

  sys::FileStatus link{};
  ASSERT_EQ(sys::newfstatat(sys::current_directory, (dir / "link").c_str(), link, sys::no_follow),
            0);
  EXPECT_EQ(link.mode & sys::type_mask, uint32_t(S_IFLNK));
  EXPECT_NE(link.inode, uint64_t(expected.st_ino));

  sys::FileStatus directory{};
  ASSERT_EQ(sys::newfstatat(sys::current_directory, dir.path().c_str(), directory, 0), 0);
  EXPECT_EQ(directory.mode & sys::type_mask, sys::type_directory);
}

TEST(SystemCalls, RelativePathsAreTakenFromTheCurrentDirectory) {
  TempDir dir;
  write_file(dir / "file", "abc");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  sys::FileStatus status{};
  const long found = sys::newfstatat(sys::current_directory, "file", status, 0);
  const long readable = sys::faccessat(sys::current_directory, "file", sys::may_read);
  Opened file(sys::openat(sys::current_directory, "file", sys::open_read_only));
  std::filesystem::current_path(before);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(status.size, 3);
  EXPECT_EQ(readable, 0);
  EXPECT_GE(file.fd, 0);
}

TEST(SystemCalls, LengthChangesAndSyncReachTheFile) {
  TempDir dir;
  write_file(dir / "file", "0123456789");
  Opened file(sys::openat(sys::current_directory, (dir / "file").c_str(), sys::open_read_write));
  ASSERT_GE(file.fd, 0);

  EXPECT_EQ(sys::ftruncate(*file, 4), 0);
  EXPECT_EQ(read_file(dir / "file"), "0123");
  EXPECT_EQ(sys::ftruncate(*file, 6), 0);
  EXPECT_EQ(read_file(dir / "file"), std::string("0123\0\0", 6));

  EXPECT_EQ(sys::fdatasync(*file), 0);
  EXPECT_EQ(sys::fsync(*file), 0);
  EXPECT_EQ(sys::close(int(file.fd)), 0);
  file.fd = -1;
}

// The calls the maker's output makes: an exclusive create under the
// creation mask, its permissions, the move into place and the removal.
TEST(SystemCalls, OutputFileIsCreatedMovedAndRemoved) {
  TempDir dir;
  write_file(dir / "older", "an older file");
  const long previous_mask = sys::umask(027);
  Opened file(sys::openat(sys::current_directory, (dir / "new").c_str(),
                          sys::open_read_write | sys::open_create | sys::open_exclusive, 0666));
  const long mask = sys::umask(uint32_t(previous_mask));
  EXPECT_EQ(previous_mask, long(::umask(mode_t(previous_mask))));
  EXPECT_EQ(mask, 027);
  ASSERT_GE(file.fd, 0);
  struct stat created;
  ASSERT_EQ(::stat((dir / "new").c_str(), &created), 0);
  EXPECT_EQ(created.st_mode & 0777, 0640u) << "the creation mask applies";
  EXPECT_EQ(sys::fchmod(*file, 0751), 0);
  ASSERT_EQ(::stat((dir / "new").c_str(), &created), 0);
  EXPECT_EQ(created.st_mode & 0777, 0751u);

  EXPECT_EQ(sys::pwrite64(*file, "made", 4, 0), 4);
  EXPECT_EQ(sys::rename((dir / "new").c_str(), (dir / "older").c_str()), 0);
  EXPECT_EQ(read_file(dir / "older"), "made");
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
  EXPECT_EQ(sys::unlink((dir / "older").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "older"));

  // Opening for writing alone, cutting what was there.
  write_file(dir / "device-like", "old bytes");
  Opened cut(sys::openat(sys::current_directory, (dir / "device-like").c_str(),
                         sys::open_write_only | sys::open_truncate));
  ASSERT_GE(cut.fd, 0);
  char byte;
  EXPECT_EQ(sys::read(*cut, &byte, 1), -EBADF);
  EXPECT_EQ(read_file(dir / "device-like"), "");
}

// The maker's output where the file system allows it: a file with no name
// until it is complete, then named through the descriptor's link in /proc.
TEST(SystemCalls, UnnamedFileIsNamedThroughItsDescriptor) {
  TempDir dir;
  Opened file(sys::openat(sys::current_directory, dir.path().c_str(),
                          sys::open_unnamed_file | sys::open_read_write, 0600));
  if (file.fd == -EOPNOTSUPP) KORVANEL_SKIP("this file system has no unnamed files");
  ASSERT_GE(file.fd, 0);
  EXPECT_EQ(sys::pwrite64(*file, "made", 4, 0), 4);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the file has no name yet";
  const std::string link = "/proc/self/fd/" + std::to_string(file.fd);
  EXPECT_EQ(sys::linkat(sys::current_directory, link.c_str(), sys::current_directory,
                        (dir / "named").c_str(), sys::follow),
            0);
  EXPECT_EQ(read_file(dir / "named"), "made");
}

// A FIFO opened without waiting for a writer, and known for what it is.
TEST(SystemCalls, NonBlockingOpenOfAFifoReturnsAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  Opened fifo(sys::openat(sys::current_directory, (dir / "fifo").c_str(),
                          sys::open_read_only | sys::open_non_blocking | sys::open_no_terminal));
  ASSERT_GE(fifo.fd, 0);
  sys::FileStatus status{};
  ASSERT_EQ(sys::fstat(*fifo, status), 0);
  EXPECT_EQ(status.mode & sys::type_mask, uint32_t(S_IFIFO));
}

TEST(SystemCalls, RandomBytesFillTheBuffer) {
  uint8_t first[32] = {};
  uint8_t second[32] = {};
  ASSERT_EQ(sys::getrandom(first, sizeof first, 0), long(sizeof first));
  ASSERT_EQ(sys::getrandom(second, sizeof second, 0), long(sizeof second));
  EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
}

// Walks the records of one getdents64 answer as the kernel lays them out.
TEST(SystemCalls, DirectoryEntriesNameEveryEntryOnce) {
  TempDir dir;
  std::set<std::string> expected = {".", ".."};
  // Enough long names that a small buffer takes several calls.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "entry-" + std::to_string(i) + std::string(size_t(i * 5), 'n');
    write_file(dir / name, "");
    expected.insert(name);
  }
  Opened directory(sys::openat(sys::current_directory, dir.path().c_str(),
                               sys::open_read_only | sys::open_directory));
  ASSERT_GE(directory.fd, 0);

  std::multiset<std::string> seen;
  alignas(8) uint8_t buffer[1024];
  int calls = 0;
  for (long filled; (filled = sys::getdents64(*directory, buffer, sizeof buffer)) != 0; ++calls) {
    ASSERT_GT(filled, 0);
    for (long at = 0; at < filled;) {
      const uint16_t length = korvanel::format::load_u16_le(buffer + at + sys::entry_length_offset);
      ASSERT_GT(length, sys::entry_name_offset);
      seen.insert(reinterpret_cast<const char*>(buffer + at + sys::entry_name_offset));
      at += length;
    }
  }
  EXPECT_GT(calls, 1);
  EXPECT_EQ(seen, std::multiset<std::string>(expected.begin(), expected.end()));
}

// The signal calls change this test process; each test puts back what it found.
TEST(SystemCalls, BlockedSignalsJoinTheMask) {
  sigset_t before;
  ASSERT_EQ(::sigprocmask(SIG_SETMASK, nullptr, &before), 0);
  ASSERT_FALSE(sigismember(&before, SIGHUP));
  ASSERT_FALSE(sigismember(&before, SIGTERM));

  const long blocked =
      sys::block_signals(sys::signal_bit(sys::hangup) | sys::signal_bit(sys::terminate));
  sigset_t after;
  ::sigprocmask(SIG_SETMASK, &before, &after);
  EXPECT_EQ(blocked, 0);
  EXPECT_TRUE(sigismember(&after, SIGHUP));
  EXPECT_TRUE(sigismember(&after, SIGTERM));
  EXPECT_FALSE(sigismember(&after, SIGINT));
}

TEST(SystemCalls, IgnoredSignalHasTheIgnoreAction) {
  struct sigaction before;
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
  ASSERT_NE(before.sa_handler, SIG_IGN);

  const long ignored = sys::ignore_signal(sys::broken_pipe);
  struct sigaction after;
  ::sigaction(SIGPIPE, &before, &after);
  EXPECT_EQ(ignored, 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

}  // namespace
