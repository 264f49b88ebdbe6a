#pragma once
// Test support: running the library where it may abort, in a child process.
#include <functional>
#include <string>

struct ChildOutcome {
  bool exited = false;  // with `code`; otherwise killed by `signal`
  int code = 0;
  int signal = 0;
  bool hung = false;  // killed after the timeout
  std::string describe() const;
};

// Forks and runs `body` in the child, whose result becomes its exit code.
// The timeout only catches hangs: ten minutes (a loaded machine runs the
// deepest test models for minutes), longer on fewer than 16 processors.
ChildOutcome runInChild(const std::function<int()>& body);
