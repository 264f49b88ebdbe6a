#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/file_paths.h"
#include "platform/stream_input.h"

namespace platform {
namespace {

constexpr DWORD kSliceMs = 20;

// Reads `handle` to its end. A pipe is only read once PeekNamedPipe reports
// data (a read would wait for the writer); other handles (files, character
// devices such as the console) are read directly, so a console read waits
// for its input.
StreamRead readToEnd(HANDLE handle, std::vector<uint8_t>& out, const std::function<bool()>& stopRequested,
                     const StreamAccept& accept) {
  const bool pipe = GetFileType(handle) == FILE_TYPE_PIPE;
  uint8_t chunk[65536];
  for (;;) {
    if (stopRequested()) return StreamRead::stopped;
    if (pipe) {
      DWORD available = 0;
      if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
        return GetLastError() == ERROR_BROKEN_PIPE ? StreamRead::complete : StreamRead::failed;
      }
      if (available == 0) {
        Sleep(kSliceMs);
        continue;
      }
    }
    DWORD n = 0;
    if (!ReadFile(handle, chunk, sizeof chunk, &n, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE ? StreamRead::complete : StreamRead::failed;
    }
    if (n == 0) return StreamRead::complete;
    out.insert(out.end(), chunk, chunk + n);
    if (accept && !accept(out)) return StreamRead::refused;
  }
}

}  // namespace

StreamRead readStandardInput(std::vector<uint8_t>& out, const std::function<bool()>& stopRequested,
                             const StreamAccept& accept) {
  // The runtime's descriptor in binary mode too, for any reader that uses it.
  _setmode(_fileno(stdin), _O_BINARY);
  return readToEnd(GetStdHandle(STD_INPUT_HANDLE), out, stopRequested, accept);
}

// A named pipe is told by its name: opening one to look at it would take
// one of its instances. Other paths are opened without access rights.
bool isStreamPath(const std::string& utf8Path) {
  const std::wstring wide = widePath(utf8Path.c_str());
  if (wide.empty()) return false;
  if (wide.size() > 9 && (wide.compare(0, 4, L"\\\\.\\") == 0 || wide.compare(0, 4, L"\\\\?\\") == 0) &&
      CompareStringOrdinal(wide.c_str() + 4, 5, L"pipe\\", 5, TRUE) == CSTR_EQUAL) {
    return true;
  }
  HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  return type == FILE_TYPE_CHAR;
}

StreamRead readStreamPath(const std::string& utf8Path, std::vector<uint8_t>& out,
                          const std::function<bool()>& stopRequested, const StreamAccept& accept) {
  const std::wstring wide = widePath(utf8Path.c_str());
  HANDLE handle = wide.empty() ? INVALID_HANDLE_VALUE
                               : CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return StreamRead::failed;
  const StreamRead outcome = readToEnd(handle, out, stopRequested, accept);
  CloseHandle(handle);
  return outcome;
}

}  // namespace platform
