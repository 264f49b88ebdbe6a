#pragma once
// Running another program with its standard output and standard error read
// through pipes, its standard input empty, nothing else of this process
// inherited: no shell, the arguments handed over as they are.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The UTF-8 value of an environment variable, empty when it is unset.
std::string environmentValue(const char* name);

// The program to run for `utf8Name`: a name with a folder separator as it
// is, when it names an executable file; else the first executable of that
// name (with ".exe" on Windows) in the folders of PATH. Empty when none.
std::string findExecutable(const std::string& utf8Name);

// The absolute form of a path (relative to the working folder).
std::string absolutePath(const std::string& utf8Path);

class ChildProcess {
 public:
  ChildProcess();
  // Kills the program if it still runs, and waits for it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False with `error` set when the program cannot be started.
  bool start(const std::string& program, const std::vector<std::string>& args, std::string& error);
  // Block until some bytes come; 0 at the end of the stream or on an error.
  // Each stream may be read by a thread of its own.
  size_t readOutput(void* out, size_t size);
  size_t readErrors(void* out, size_t size);
  void kill();
  // Waits for the end; the exit status, or -1 when a signal ended it.
  int wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A file of the temporary folder holding given bytes, removed on
// destruction.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  bool write(const std::vector<uint8_t>& bytes);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform
