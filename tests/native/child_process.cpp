/*
 * Runs a function in a forked child and reports how it ended, so that an abort there leaves the
 * caller running. The parent polls until the child ends or a deadline passes, then translates the
 * wait status into a ChildOutcome. If fork fails, the outcome keeps its defaults: neither exited
 * nor hung, signal 0.
 */
#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

std::string ChildOutcome::describe() const {
  // Tested first, because a hung outcome has neither an exit code nor a signal filled in.
  if (hung) return "hung";
  if (exited) return "exited with " + std::to_string(code);
  return "died of signal " + std::to_string(signal);
}

ChildOutcome runInChild(const std::function<int()>& body) {
  // ggml's abort handler would fork a debugger for its backtrace.
  setenv("GGML_NO_BACKTRACE", "1", 1);
  // Output still buffered at the fork would be copied into the child and could be printed twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  // _exit skips the exit handlers and static destructors the child inherited from the parent.
  if (child == 0) _exit(body());
  ChildOutcome outcome;
  if (child < 0) return outcome;
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  // With 4 processors 16 / 4 = 4 gives 2400 seconds; with 32 the quotient is 0 and max restores
  // the factor 1.
  const auto timeout = std::chrono::seconds(600 * std::max(1u, 16 / processors));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // Collects the killed child, which would otherwise remain as a zombie.
      waitpid(child, &status, 0);
      outcome.hung = true;
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome.exited = WIFEXITED(status);
  outcome.code = outcome.exited ? WEXITSTATUS(status) : 0;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return outcome;
}
