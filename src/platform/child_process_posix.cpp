/*
 * Runs a program with posix_spawn, hands its two output streams to the caller through pipes, and
 * adds lookup in PATH, absolute paths and temporary files. A successful start leaves the process
 * id and the read ends of the pipes in Impl, which reading, killing, waiting and destruction
 * share. An object serves one program, since start overwrites these fields without closing earlier
 * ones. Both streams should be drained before or while waiting, because a child blocked on a full
 * pipe does not exit.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/child_process.h"

extern char** environ;

namespace platform {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

namespace {

// Folders usually carry the execute permission too, so the check for a regular file is needed
// besides access. stat follows symbolic links.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findExecutable(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : "";
  const std::string path = environmentValue("PATH");
  size_t start = 0;
  // The comparison includes the end so that an empty last entry counts: for "/usr/bin:" the second
  // round starts at 9, the length, and looks in ".". Empty entries mean the working folder, and so
  // does an empty PATH.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = end > start ? path.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string folder(4096, '\0');
  // ERANGE means that the buffer is too small, so it doubles from 4096 to 8192 and so on. On other
  // errors the path comes back unchanged.
  while (getcwd(&folder[0], folder.size()) == nullptr) {
    if (errno != ERANGE) return path;
    folder.resize(folder.size() * 2);
  }
  // Cuts the zero bytes left after the folder name; otherwise they would end up inside the joined
  // path.
  folder.resize(std::strlen(folder.c_str()));
  return folder + "/" + path;
}

struct ChildProcess::Impl {
  pid_t pid = -1;
  int output = -1;
  int errors = -1;
  // Set once the process has been collected. The system may then give its id to another process,
  // so kill must not use it any more.
  bool waited = false;
  int status = -1;
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() {
  if (impl_->pid > 0 && !impl_->waited) {
    kill();
    wait();
  }
  if (impl_->output >= 0) close(impl_->output);
  if (impl_->errors >= 0) close(impl_->errors);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args, std::string& error) {
  int outputPipe[2] = {-1, -1};
  int errorPipe[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of programs started by this process. The copies made on
  // descriptors 1 and 2 below do not carry the flag and so reach the child.
  if (pipe2(outputPipe, O_CLOEXEC) != 0 || pipe2(errorPipe, O_CLOEXEC) != 0) {
    // Taken before the close calls, which may change errno. Descriptors still at -1 were not
    // opened and are skipped.
    error = std::strerror(errno);
    for (int fd : {outputPipe[0], outputPipe[1], errorPipe[0], errorPipe[1]}) {
      if (fd >= 0) close(fd);
    }
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outputPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
  // The child starts with the default signal dispositions and an empty
  // mask, whatever this process (Node.js ignores SIGPIPE) has set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags the two signal sets above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // The pointers refer to the caller's strings, which outlive the call. The program itself is
  // argument 0, and a null pointer ends the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The error comes back as the return value, not in errno. The path is used as given, with no
  // search in PATH.
  const int result = posix_spawn(&impl_->pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must drop its copies of the write ends, or its reads would not reach the end of the
  // stream after the child exits.
  close(outputPipe[1]);
  close(errorPipe[1]);
  // Stored even when the start failed, so that the destructor closes them.
  impl_->output = outputPipe[0];
  impl_->errors = errorPipe[0];
  if (result != 0) {
    impl_->pid = -1;
    error = std::strerror(result);
    return false;
  }
  return true;
}

namespace {

// A read interrupted by a signal is repeated; 0 stands for both the end and an error.
size_t readSome(int fd, void* out, size_t size) {
  while (true) {
    const ssize_t got = read(fd, out, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

}  // namespace

size_t ChildProcess::readOutput(void* out, size_t size) { return readSome(impl_->output, out, size); }

size_t ChildProcess::readErrors(void* out, size_t size) { return readSome(impl_->errors, out, size); }

void ChildProcess::kill() {
  if (impl_->pid > 0 && !impl_->waited) ::kill(impl_->pid, SIGKILL);
}

// Collects the process on the first call and returns the stored status on later ones.
int ChildProcess::wait() {
  if (impl_->pid <= 0) return -1;
  if (!impl_->waited) {
    int status = 0;
    pid_t done;
    do {
      done = waitpid(impl_->pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    impl_->waited = true;
    impl_->status = done == impl_->pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return impl_->status;
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) unlink(path_.c_str());
}

bool TemporaryFile::write(const std::vector<uint8_t>& bytes) {
  std::string folder = environmentValue("TMPDIR");
  if (folder.empty()) folder = "/tmp";
  // mkostemp writes the unique name over the X characters in place, so the string must be
  // modifiable.
  std::string name = folder + "/whisper-napi-XXXXXX";
  const int fd = mkostemp(&name[0], O_CLOEXEC);
  if (fd < 0) return false;
  // Recorded before writing, so that the destructor removes the file even when the write fails.
  path_ = name;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  // close comes first in the condition so that it runs after an incomplete write too.
  return close(fd) == 0 && done == bytes.size();
}

}  // namespace platform
