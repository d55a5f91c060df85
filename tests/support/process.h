// Runs a program as a child process, on pipes or on a terminal of its own, for end-to-end
// tests of the executables.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct ProcessOptions {
  std::string working_directory;                              // empty: this process's
  std::vector<std::string> environment = {"LC_ALL=C.UTF-8"};  // added to the inherited one
};

struct ProcessResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the signal that ended it, or 0
  bool core_dumped = false;
  std::string output;  // standard output (on a terminal: everything it showed)
  std::string errors;  // standard error (empty on a terminal)
};

class ChildProcess {
 public:
  // Starts argv with pipes for its standard streams and no controlling terminal, or with a new
  // terminal for all three;
  // returns once the child runs argv (or could not), so that a signal sent to it from then on
  // reaches the program, not the fork that is about to become it.
  ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options,
               bool on_terminal) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    int exec_done[2] = {-1, -1};  // closed by the exec
    if (pipe2(exec_done, O_CLOEXEC) != 0) std::abort();
    if (on_terminal) {
      pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    } else {
      if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        std::abort();
      pid_ = fork();
    }
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      if (!on_terminal) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // A session of its own: a program on pipes has no terminal to ask on, whatever
        // terminal the tests were started from.
        setsid();
      }
      signal(SIGPIPE, SIG_DFL);
      for (const std::string& variable : options.environment) putenv(strdup(variable.c_str()));
      if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
        _exit(126);
      std::vector<char*> arguments;
      for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
      arguments.push_back(nullptr);
      execv(arguments[0], arguments.data());
      const std::string failure = "cannot run " + argv[0] + ": " + std::strerror(errno) + "\n";
      [[maybe_unused]] const ssize_t ignored = write(2, failure.data(), failure.size());
      _exit(127);
    }
    close(exec_done[1]);
    char ignored = 0;
    while (read(exec_done[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    close(exec_done[0]);
    if (on_terminal) {
      input_ = output_ = terminal_;
    } else {
      close(in[0]);
      close(out[1]);
      close(err[1]);
      input_ = in[1];
      output_ = out[0];
      errors_ = err[0];
    }
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseInput();
    for (int fd : {output_, errors_})
      if (fd >= 0 && fd != terminal_) close(fd);
    if (terminal_ >= 0) close(terminal_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The settings of the child's terminal, as it left them.
  termios TerminalSettings() const {
    termios settings{};
    tcgetattr(terminal_, &settings);
    return settings;
  }

  void Write(std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = write(input_, text.data(), text.size());
      if (written <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  // Ends standard input (not on a terminal).
  void CloseInput() {
    if (input_ >= 0 && input_ != terminal_) close(input_);
    if (input_ != terminal_) input_ = -1;
  }

  // Reads until the output holds text (times times) or the time is up; true when it does.
  bool WaitForOutput(std::string_view text,
                     std::chrono::milliseconds limit = std::chrono::seconds(30),
                     std::size_t times = 1) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto count = [&] {
      std::size_t found = 0;
      for (std::size_t at = result_.output.find(text); at != std::string::npos;
           at = result_.output.find(text, at + text.size()))
        ++found;
      return found;
    };
    while (count() < times) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Pump(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  // Reads everything until the child ends, and how it ended.
  ProcessResult Finish() {
    CloseInput();
    while (Pump(-1)) {
    }
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      Ended(status);
    }
    return result_;
  }

  // Stops the child (SIGSTOP) and waits until it has stopped; false when it ended first.
  bool Stop() {
    kill(pid_, SIGSTOP);
    int status = 0;
    if (waitpid(pid_, &status, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(status)) return true;
    Ended(status);
    return false;
  }
  // Lets a stopped child go on.
  void Continue() { kill(pid_, SIGCONT); }

 private:
  // Reads what is there; false once every stream has ended.
  bool Pump(int timeout_ms) {
    pollfd fds[2];
    int count = 0;
    if (output_ >= 0) fds[count++] = {output_, POLLIN, 0};
    if (errors_ >= 0) fds[count++] = {errors_, POLLIN, 0};
    if (count == 0) return false;
    if (poll(fds, static_cast<nfds_t>(count), timeout_ms) <= 0) return timeout_ms >= 0;
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == output_ ? result_.output : result_.errors;
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else {  // the end of the stream; a terminal says EIO at its end
        int& fd = fds[i].fd == output_ ? output_ : errors_;
        if (fd != terminal_) close(fd);
        fd = -1;
      }
    }
    return true;
  }

  void Ended(int status) {
    pid_ = -1;
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    result_.core_dumped = WIFSIGNALED(status) && WCOREDUMP(status);
  }

  pid_t pid_ = -1;
  int terminal_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  ProcessResult result_;
};

// Runs argv to its end with the given standard input.
inline ProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view input = {},
                                const ProcessOptions& options = {}) {
  ChildProcess child(argv, options, /*on_terminal=*/false);
  child.Write(input);
  return child.Finish();
}

}  // namespace testing_support
