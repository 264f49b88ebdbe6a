/*
 * Runs a program with CreateProcessW, hands its two output streams to the caller through pipes,
 * and adds lookup in PATH, absolute paths and temporary files. Strings are UTF-8 at the interface
 * and converted to UTF-16 for the system calls. A successful start leaves the process handle and
 * the read ends of the pipes in Impl, which reading, killing, waiting and destruction share; an
 * object serves one program. Both streams should be drained before or while waiting, because a
 * child blocked on a full pipe does not exit.
 */
#include <windows.h>

#include "platform/child_process.h"
#include "platform/file_paths.h"

namespace platform {

namespace {

// Converts to UTF-8 in two calls, the first of which only measures. The length is passed
// explicitly, so no terminating zero is counted or written.
std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, &utf8[0], length, nullptr, nullptr);
  return utf8;
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Compares without regard to case, so "TOOL.EXE" does not get a second extension.
bool endsWithExe(const std::wstring& name) {
  return name.size() >= 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0;
}

// One argument as the C runtime's command-line parser reads it back: quoted
// when it holds a space, a tab or a quote (or is empty), a quote and the
// backslashes before it, and those before the closing quote, escaped.
void appendArgument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  // Backslashes are counted and held back, because their meaning depends on what follows: before
  // an ordinary character they stand for themselves.
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // A quote needs the backslashes before it doubled and one more for itself: one backslash and a
    // quote become three backslashes and a quote.
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

std::string environmentValue(const char* name) {
  const std::wstring wideName = widePath(name);
  // This length includes the terminating zero, while the second call returns the count without it;
  // the resize below drops the extra character.
  const DWORD length = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (length == 0) return {};
  std::wstring value(length, L'\0');
  const DWORD written = GetEnvironmentVariableW(wideName.c_str(), &value[0], length);
  value.resize(written);
  return narrow(value);
}

std::string findExecutable(const std::string& utf8Name) {
  std::wstring name = widePath(utf8Name);
  if (name.empty()) return "";
  // The colon counts as a separator too, so "C:tool" is taken as a path. A path is checked as it
  // stands, with no extension added.
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return isFile(name) ? utf8Name : "";
  if (!endsWithExe(name)) name += L".exe";
  const std::wstring path = widePath(environmentValue("PATH"));
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(start, end - start);
    // Entries of PATH may be wrapped in quotes, which are not part of the folder name. The size
    // check keeps a lone quote from being taken for a pair.
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
      folder = folder.substr(1, folder.size() - 2);
    // Unlike in the POSIX version, an empty entry is skipped and does not mean the working folder.
    if (!folder.empty()) {
      const std::wstring candidate = folder + L"\\" + name;
      if (isFile(candidate)) return narrow(candidate);
    }
    start = end + 1;
  }
  return "";
}

std::string absolutePath(const std::string& utf8Path) {
  const std::wstring wide = widePath(utf8Path);
  if (wide.empty()) return utf8Path;
  // As with environment variables, the measuring call counts the terminating zero and the second
  // does not. If measuring fails, the path is returned unchanged.
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return utf8Path;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), length, &full[0], nullptr);
  full.resize(written);
  return narrow(full);
}

// Null handles mean that nothing has been started; kill, wait and the destructor test for that.
// The process handle stays open until destruction, so it keeps referring to the same process even
// after the exit.
struct ChildProcess::Impl {
  HANDLE process = nullptr;
  HANDLE output = nullptr;
  HANDLE errors = nullptr;
  bool waited = false;
  int status = -1;
};

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}

ChildProcess::~ChildProcess() {
  if (impl_->process && !impl_->waited) {
    kill();
    wait();
  }
  for (HANDLE handle : {impl_->process, impl_->output, impl_->errors}) {
    if (handle) CloseHandle(handle);
  }
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args, std::string& error) {
  // Makes the handles created with it inheritable, which the child's three standard handles must
  // be.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outputRead = nullptr, outputWrite = nullptr, errorRead = nullptr, errorWrite = nullptr;
  HANDLE input =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  // Captures by reference, so it sees the handles as they are when called. CreateFileW reports
  // failure with INVALID_HANDLE_VALUE while the pipe handles start as null, hence both tests.
  auto closeAll = [&] {
    for (HANDLE handle : {outputRead, outputWrite, errorRead, errorWrite, input}) {
      if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
  };
  if (input == INVALID_HANDLE_VALUE || !CreatePipe(&outputRead, &outputWrite, &inherit, 0) ||
      !CreatePipe(&errorRead, &errorWrite, &inherit, 0)) {
    error = "cannot create its pipes";
    closeAll();
    return false;
  }
  // CreatePipe made both ends inheritable; the read ends belong to this process alone.
  SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);
  // Only these three handles reach the child, even when other threads start
  // programs with inheritable handles of their own meanwhile.
  HANDLE inherited[3] = {input, outputWrite, errorWrite};
  SIZE_T listSize = 0;
  // This call is expected to fail: it only reports how many bytes the list for one attribute
  // needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listBytes(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  // The list stores a pointer to `inherited`, not a copy, so that array must live until the
  // process has been created.
  if (!InitializeProcThreadAttributeList(list, 1, 0, &listSize) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    error = "cannot set up its handles";
    closeAll();
    return false;
  }
  STARTUPINFOEXW startup{};
  // The size is that of the extended structure, which goes together with
  // EXTENDED_STARTUPINFO_PRESENT below.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = outputWrite;
  startup.StartupInfo.hStdError = errorWrite;
  startup.lpAttributeList = list;
  const std::wstring wideProgram = widePath(program);
  // CreateProcessW may write into the command line, so it is built in a string of its own. The
  // program is its first argument, as C programs expect.
  std::wstring line;
  appendArgument(line, wideProgram);
  for (const std::string& arg : args) appendArgument(line, widePath(arg));
  PROCESS_INFORMATION info{};
  // Naming the program separately avoids a search and any guess at where its name ends in the
  // command line. Inheritance must be TRUE for the handle list to take effect.
  const BOOL started =
      CreateProcessW(wideProgram.c_str(), &line[0], nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &info);
  // Read at once, before the cleanup calls below can replace the error code.
  const DWORD failure = GetLastError();
  DeleteProcThreadAttributeList(list);
  // With the write ends closed here, reads end once the child's side is closed too; an open copy
  // would keep them waiting.
  CloseHandle(outputWrite);
  CloseHandle(errorWrite);
  CloseHandle(input);
  outputWrite = errorWrite = input = nullptr;
  // Stored even when the start failed, so that the destructor closes them.
  impl_->output = outputRead;
  impl_->errors = errorRead;
  if (!started) {
    error = "cannot be started (Windows error " + std::to_string(failure) + ")";
    return false;
  }
  CloseHandle(info.hThread);
  impl_->process = info.hProcess;
  return true;
}

namespace {

// ReadFile takes a 32-bit count, so one call asks for at most 1 GiB. It fails when the write end
// has been closed, which gives 0 for the end of the stream.
size_t readSome(HANDLE pipe, void* out, size_t size) {
  DWORD got = 0;
  const DWORD wanted = size > 1u << 30 ? 1u << 30 : static_cast<DWORD>(size);
  return ReadFile(pipe, out, wanted, &got, nullptr) ? got : 0;
}

}  // namespace

size_t ChildProcess::readOutput(void* out, size_t size) { return readSome(impl_->output, out, size); }

size_t ChildProcess::readErrors(void* out, size_t size) { return readSome(impl_->errors, out, size); }

// The process ends with exit code 1, which wait then returns like an ordinary status.
void ChildProcess::kill() {
  if (impl_->process && !impl_->waited) TerminateProcess(impl_->process, 1);
}

// Stores the exit code on the first call and returns it on later ones; -1 when nothing was started
// or the code cannot be read.
int ChildProcess::wait() {
  if (!impl_->process) return -1;
  if (!impl_->waited) {
    WaitForSingleObject(impl_->process, INFINITE);
    DWORD code = 0;
    impl_->status = GetExitCodeProcess(impl_->process, &code) ? static_cast<int>(code) : -1;
    impl_->waited = true;
  }
  return impl_->status;
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) DeleteFileW(widePath(path_).c_str());
}

bool TemporaryFile::write(const std::vector<uint8_t>& bytes) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  // With 0 as its number GetTempFileNameW picks a unique name and creates an empty file under it,
  // which reserves the name.
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"wna", 0, name) == 0) return false;
  // Recorded as soon as the file exists, so that the destructor deletes it even when opening or
  // writing fails.
  path_ = narrow(name);
  HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls.
    const DWORD chunk = bytes.size() - done > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size() - done);
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) break;
    done += wrote;
  }
  // The handle is closed first, whether or not all bytes were written, and a failed close counts
  // as a failed write.
  return CloseHandle(file) && done == bytes.size();
}

}  // namespace platform
