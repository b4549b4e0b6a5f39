#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/code_page_capitals.h"

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + strerror(errno));
}

// Writes a message and ends the child; only async-signal-safe calls here.
[[noreturn]] void child_fail(const char* what) {
  const int error = errno;
  const char* reason = strerror(error);
  ssize_t ignored = ::write(STDERR_FILENO, what, strlen(what));
  ignored = ::write(STDERR_FILENO, ": ", 2);
  ignored = ::write(STDERR_FILENO, reason, strlen(reason));
  ignored = ::write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  _exit(127);
}

// Everything the child needs, prepared before fork so that the child only
// makes system calls.
struct Prepared {
  std::vector<std::string> environment_strings;
  std::vector<char*> environment;
  std::vector<char*> arguments;
};

Prepared prepare(const Launch& launch) {
  Prepared prepared;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (launch.path_variable && strncmp(*entry, "PATH=", 5) == 0) continue;
    prepared.environment_strings.emplace_back(*entry);
  }
  if (launch.path_variable) prepared.environment_strings.push_back("PATH=" + *launch.path_variable);
  for (std::string& entry : prepared.environment_strings) {
    prepared.environment.push_back(entry.data());
  }
  prepared.environment.push_back(nullptr);
  for (const std::string& argument : launch.arguments) {
    prepared.arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  prepared.arguments.push_back(nullptr);
  return prepared;
}

[[noreturn]] void become_child(const Launch& launch, Prepared& prepared, int input, int output,
                               int errors) {
  if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
      dup2(errors, STDERR_FILENO) < 0) {
    child_fail("dup2");
  }
  // The signals' actions a shell gives a program, whatever this process was
  // started with: a program that crosses a file-size limit without ignoring
  // SIGXFSZ is killed by it, as it would be from a shell.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  if (chdir(launch.directory.c_str()) != 0) child_fail("chdir");
  umask(launch.creation_mask);
  if (launch.file_size_limit) {
    const rlimit limit{rlim_t(*launch.file_size_limit), rlim_t(*launch.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) child_fail("setrlimit");
  }
  if (launch.unprivileged && geteuid() == 0) {
    const gid_t nobody_group = 65534;
    const uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(nobody_group) != 0 || setuid(nobody) != 0) {
      child_fail("dropping privileges");
    }
  }
  environ = prepared.environment.data();
  // execvp looks the program up on the PATH of `environ`, now the child's.
  execvp(launch.program.c_str(), prepared.arguments.data());
  child_fail(launch.program.c_str());
}

}  // namespace

const std::string& maker_path() {
  static const std::string path = KORVANEL_MAKER_PATH;
  return path;
}
const std::string& stub_path() {
  static const std::string path = KORVANEL_STUB_PATH;
  return path;
}
const std::string& maker_image_path() {
  static const std::string path = KORVANEL_MAKER_IMAGE_PATH;
  return path;
}
const std::string& stub_constants_path() {
  static const std::string path = KORVANEL_STUB_CONSTANTS_PATH;
  return path;
}

Outcome run(const Launch& launch) {
  // A child that stops reading early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  Prepared prepared = prepare(launch);

  int to_child[2];
  int from_child[2];
  int errors_from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) fail("pipe");
  if (pipe2(from_child, O_CLOEXEC) != 0) fail("pipe");
  if (pipe2(errors_from_child, O_CLOEXEC) != 0) fail("pipe");

  const pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) become_child(launch, prepared, to_child[0], from_child[1], errors_from_child[1]);

  ::close(to_child[0]);
  ::close(from_child[1]);
  ::close(errors_from_child[1]);

  Outcome outcome;
  size_t input_sent = 0;
  int input_fd = to_child[1];
  if (launch.input.empty()) {
    ::close(input_fd);
    input_fd = -1;
  } else {
    fcntl(input_fd, F_SETFL, fcntl(input_fd, F_GETFL) | O_NONBLOCK);
  }
  int readers[2] = {from_child[0], errors_from_child[0]};
  std::string* sinks[2] = {&outcome.out, &outcome.err};

  while (input_fd >= 0 || readers[0] >= 0 || readers[1] >= 0) {
    pollfd watched[3];
    nfds_t count = 0;
    if (input_fd >= 0) watched[count++] = {input_fd, POLLOUT, 0};
    for (int reader : readers) {
      if (reader >= 0) watched[count++] = {reader, POLLIN, 0};
    }
    if (poll(watched, count, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      if (watched[i].fd == input_fd) {
        const ssize_t put =
            ::write(input_fd, launch.input.data() + input_sent, launch.input.size() - input_sent);
        if (put > 0) input_sent += size_t(put);
        // A child that has gone or closed its input gets no more.
        if ((put < 0 && errno != EAGAIN && errno != EINTR) || input_sent == launch.input.size()) {
          ::close(input_fd);
          input_fd = -1;
        }
        continue;
      }
      for (int r = 0; r < 2; ++r) {
        if (watched[i].fd != readers[r]) continue;
        char buffer[65536];
        const ssize_t got = ::read(readers[r], buffer, sizeof buffer);
        if (got > 0) {
          sinks[r]->append(buffer, size_t(got));
        } else if (got == 0 || errno != EINTR) {
          ::close(readers[r]);
          readers[r] = -1;
        }
      }
    }
  }

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

Outcome run_maker(const std::string& directory, const std::string& ips_name,
                  const std::string& answers, const std::string& original) {
  Launch launch;
  launch.program = maker_path();
  launch.arguments = {maker_path(), ips_name};
  if (!original.empty()) launch.arguments.push_back(original);
  launch.directory = directory;
  launch.input = answers;
  return run(launch);
}

Outcome run_patch(const std::string& directory, const std::string& name,
                  const std::vector<std::string>& arguments) {
  Launch launch;
  launch.program = "./" + name;
  launch.arguments = {launch.program};
  launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
  launch.directory = directory;
  return run(launch);
}

TempDir::TempDir() {
  std::string pattern_path = (fs::temp_directory_path() / "korvanel-e2e-XXXXXX").string();
  if (mkdtemp(pattern_path.data()) == nullptr) fail("mkdtemp");
  path_ = pattern_path;
  // An unprivileged child must be able to reach the files in here.
  if (chmod(path_.c_str(), 0755) != 0) fail("chmod " + path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void write_file(const std::string& path, std::string_view content, mode_t mode) {
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("cannot write " + path);
    file.write(content.data(), std::streamsize(content.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
  }
  if (chmod(path.c_str(), mode) != 0) fail("chmod " + path);
}

mode_t file_mode(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) fail("stat " + path);
  return info.st_mode & 07777;
}

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::map<std::string, std::string> snapshot(const std::string& directory) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
    const std::string name = fs::relative(entry.path(), directory).string();
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      entries[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_regular_file(status)) {
      std::ostringstream description;
      description << "file, mode " << std::oct << file_mode(entry.path().string()) << ": "
                  << read_file(entry.path().string());
      entries[name] = description.str();
    } else {
      entries[name] = "directory";
    }
  }
  return entries;
}

Record Record::plain(uint32_t offset, std::string data) {
  Record record;
  record.offset = offset;
  record.data = std::move(data);
  return record;
}

Record Record::run(uint32_t offset, uint16_t length, uint8_t fill) {
  Record record;
  record.offset = offset;
  record.run_length = length;
  record.fill = fill;
  return record;
}

std::string be24(uint32_t value) {
  return {char(value >> 16 & 0xFF), char(value >> 8 & 0xFF), char(value & 0xFF)};
}

std::string be16(uint32_t value) { return {char(value >> 8 & 0xFF), char(value & 0xFF)}; }

std::string le32(uint32_t value) {
  return {char(value & 0xFF), char(value >> 8 & 0xFF), char(value >> 16 & 0xFF),
          char(value >> 24 & 0xFF)};
}

std::string encode_ips(const std::vector<Record>& records) {
  std::string stream = "PATCH";
  for (const Record& record : records) {
    stream += be24(record.offset);
    if (record.data.empty()) {
      stream += be16(0) + be16(record.run_length) + char(record.fill);
    } else {
      stream += be16(uint32_t(record.data.size())) + record.data;
    }
  }
  return stream + "EOF";
}

Trailer decode_trailer(std::string_view file) {
  if (file.size() < trailer_size) throw std::runtime_error("file too short for a trailer");
  const std::string_view tail = file.substr(file.size() - trailer_size);
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(tail[at])) | uint32_t(uint8_t(tail[at + 1])) << 8 |
           uint32_t(uint8_t(tail[at + 2])) << 16 | uint32_t(uint8_t(tail[at + 3])) << 24;
  };
  return {std::string(tail.substr(0, 16)), std::string(tail.substr(16, 80)), u32(96), u32(100)};
}

std::string up_to_dollar(std::string_view field) {
  return std::string(field.substr(0, field.find('$')));
}

std::string name_field(std::string_view name) {
  std::string field(16, '\0');
  field.replace(0, name.size(), name);
  field[name.size() + 1] = '$';
  return field;
}

std::string info_field(std::string_view line) {
  std::string field(77, ' ');
  const std::string_view shown = line.substr(0, 77);
  field.replace(0, shown.size(), shown);
  if (line.size() <= 76) field[line.size()] = '\0';
  return field + "\r\n$";
}

std::string in_utf8(std::string_view code_page_437) {
  const auto converted =
      korvanel::oracle::iconv_converted(std::string(code_page_437), "CP437", "UTF-8");
  if (!converted) throw std::runtime_error("iconv has no UTF-8 for a code page 437 text");
  return *converted;
}

std::string searching(std::string_view name_field, std::string_view info_field) {
  return searching_given(in_utf8(up_to_dollar(name_field)), info_field);
}

std::string not_found(std::string_view name_field) {
  return not_found_given(in_utf8(up_to_dollar(name_field)));
}

std::string searching_given(std::string_view path, std::string_view info_field) {
  return patcher_banner + in_utf8(up_to_dollar(info_field)) + "\r\nSearching for \"" +
         std::string(path) + "\"";
}

std::string not_found_given(std::string_view path) {
  return "\r\nError: Cannot find the file \"" + std::string(path) + "\".";
}

std::string answers(std::string_view target, std::string_view info, std::string_view output) {
  return std::string(target) + "\n" + std::string(info) + "\n" + std::string(output) + "\n";
}

std::string maker_success(std::string_view output) {
  return "Tessalon\n\nFile to patch>IPS Info>EXE Filename>\nEXE Patch \"" + std::string(output) +
         "\" created.";
}

std::string make_patch(const std::string& directory, std::string_view ips, std::string_view target,
                       std::string_view info, std::string_view output) {
  write_file(directory + "/fix.ips", ips);
  const Outcome made = run_maker(directory, "fix.ips", answers(target, info, output));
  if (made.status != 0 || made.out != maker_success(output)) {
    throw std::runtime_error("the maker failed (status " + std::to_string(made.status) +
                             "): " + made.out + made.err);
  }
  return read_file(directory + "/" + std::string(output));
}

std::string pattern(size_t length, uint32_t seed) {
  std::string bytes(length, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = char(state >> 16);
  }
  return bytes;
}

}  // namespace e2e
