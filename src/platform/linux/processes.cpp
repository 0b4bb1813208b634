// Starting programs.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/linux/linux_platform.h"
#include "platform/linux/posix_support.h"

extern char** environ;

namespace postern {

namespace fs = std::filesystem;
using posix::FileDescriptor;

bool LinuxPlatform::start_process(const fs::path& program,
                                  const std::vector<std::string>& arguments) {
  // Everything the children need is prepared here: after fork() only async-signal-safe calls
  // may run, since other threads may hold locks (malloc's among them).
  const std::string program_text = program.string();
  std::vector<std::string> argument_texts;
  argument_texts.reserve(arguments.size() + 1);
  argument_texts.push_back(program_text);
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  std::array<int, 2> report{};
  if (::pipe2(report.data(), O_CLOEXEC) != 0) return false;
  FileDescriptor report_read(report[0]);
  FileDescriptor report_write(report[1]);

  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    ::setsid();
    const pid_t program_pid = ::fork();
    if (program_pid == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &plain, nullptr);
      ::execve(program_text.c_str(), argv.data(), environ);
      const int error = errno;
      [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    ::_exit(program_pid < 0 ? 1 : 0);
  }
  report_write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  int exec_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

}  // namespace postern
