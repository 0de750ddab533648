#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "platform/file_descriptor.hpp"

extern char** environ;

namespace platform {
namespace {

using platform::errno_text;

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

void drain(int& fd, std::string& sink, std::size_t cap, bool& truncated) {
  std::array<char, 65536> buf{};
  const ssize_t n = ::read(fd, buf.data(), buf.size());
  if (n > 0) {
    const auto got = static_cast<std::size_t>(n);
    const std::size_t room = sink.size() < cap ? cap - sink.size() : 0;
    sink.append(buf.data(), got < room ? got : room);
    if (got > room) truncated = true;
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    ::close(fd);
    fd = -1;
  }
}

// Copies what is readable into `sink_fd`, counting against `cap`; false when the cap was passed
// or the sink could not be written (the output is then incomplete).
bool drain_to(int& fd, int sink_fd, std::size_t cap, std::size_t& written) {
  std::array<char, 65536> buf{};
  const ssize_t n = ::read(fd, buf.data(), buf.size());
  if (n > 0) {
    const auto got = static_cast<std::size_t>(n);
    if (got > cap - written) return false;
    written += got;
    return write_all(sink_fd, std::string_view(buf.data(), got));
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    ::close(fd);
    fd = -1;
  }
  return true;
}

}  // namespace

base::Result<ProcessOutput> run_process(const ProcessRequest& request) {
  if (!request.program.is_absolute()) {
    return base::fail("start " + request.program.string() + ": program path is not absolute");
  }
  Pipe out, err;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::fail("create pipe: " + errno_text(errno));
  out.read_end = fds[0];
  out.write_end = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::fail("create pipe: " + errno_text(errno));
  err.read_end = fds[0];
  err.write_end = fds[1];

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out.write_end, 1);
  posix_spawn_file_actions_adddup2(actions.get(), err.write_end, 2);

  std::vector<std::string> argv_text;
  argv_text.push_back(request.program.string());
  argv_text.insert(argv_text.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, request.program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (spawned != 0) return base::fail("start " + request.program.string() + ": " + errno_text(spawned));
  ::close(out.write_end);
  out.write_end = -1;
  ::close(err.write_end);
  err.write_end = -1;

  ProcessOutput result;
  std::size_t written_to_sink = 0;
  const auto deadline = request.timeout ? std::optional(std::chrono::steady_clock::now() + *request.timeout)
                                        : std::nullopt;
  while (out.read_end >= 0 || err.read_end >= 0) {
    std::array<pollfd, 2> polled = {pollfd{out.read_end, POLLIN, 0}, pollfd{err.read_end, POLLIN, 0}};
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        ::kill(pid, SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    const int ready = ::poll(polled.data(), polled.size(), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (polled[0].revents != 0) {
      if (request.standard_output_fd < 0) {
        drain(out.read_end, result.standard_output, request.max_output_bytes, result.output_truncated);
      } else if (!drain_to(out.read_end, request.standard_output_fd, request.max_output_bytes, written_to_sink)) {
        result.output_truncated = true;
        ::kill(pid, SIGKILL);
        break;
      }
    }
    if (polled[1].revents != 0) drain(err.read_end, result.standard_error, request.max_output_bytes, result.output_truncated);
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::fail("wait for " + request.program.string() + ": " + errno_text(errno));
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace platform
