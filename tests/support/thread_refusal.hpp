#pragma once
// Runs part of a test in a child process in which the system starts no thread: the child's limit on
// processes (threads count against it) is lowered to none. The limit does not hold for root, so a
// child running as root first hands `writable` to the unprivileged user "nobody" and becomes it. The
// body's text comes back through a pipe; a child that ends abnormally (an uncaught exception ends
// the program) reports how it ended instead.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace test_support {

inline constexpr uid_t kNobody = 65534;

// The text `body` returned in the child; none when this machine cannot be made to refuse threads
// (a root user that cannot give up root).
inline std::optional<std::string> run_where_threads_are_refused(const std::function<std::string()>& body,
                                                                const std::filesystem::path& writable) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(pipe_ends[0]);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_NPROC, &none);
    if (::geteuid() == 0) {
      std::error_code ignored;
      (void)::chown(writable.c_str(), kNobody, kNobody);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(writable, ignored)) {
        (void)::lchown(entry.path().c_str(), kNobody, kNobody);
      }
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    }
    try {
      std::thread([] {}).join();
      ::_exit(2);  // threads still start here
    } catch (const std::system_error&) {
    }
    const std::string text = body();
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t wrote = ::write(pipe_ends[1], text.data() + done, text.size() - done);
      if (wrote <= 0) ::_exit(1);
      done += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return std::nullopt;
  if (WIFSIGNALED(status)) return "the child ended on signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
  return text;
}

}  // namespace test_support
