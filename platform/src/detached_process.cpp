#include "platform/detached_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/file_descriptor.hpp"
#include "platform/thread_start.hpp"

extern char** environ;

namespace platform {

base::Status<> start_detached_process(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  if (!program.is_absolute()) return base::fail("start " + program.string() + ": program path is not absolute");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return base::fail("start " + program.string() + ": " + errno_text(spawned));
  // The program has started; a thread reaps it when it ends. Should the system start no thread,
  // it stays a zombie until this program ends, which harms nothing.
  (void)start_detached_thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  return base::Done{};
}

base::Status<> open_url_in_browser(std::string_view url) {
  return start_detached_process("/usr/bin/xdg-open", {std::string(url)});
}

}  // namespace platform
