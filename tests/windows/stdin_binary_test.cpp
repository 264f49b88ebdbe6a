// Standard input reaches the audio loader byte for byte even when the
// process's C runtime opened it in text mode, as it does for a program
// started by a console or a shell (no C runtime descriptor block from the
// parent). The test program starts itself as that child.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/stream_input.h"

namespace {

constexpr char kChildFlag[] = "--read-standard-input";

// Bytes a text-mode stream would change: 0x1A ends it, CR LF becomes LF.
std::vector<uint8_t> payload() {
  std::vector<uint8_t> bytes = {'R', 'I', 'F', 'F', 0x0d, 0x0a, 0x00, 0x1a, 0x0d, 0x0a, 0xff, 0x1a};
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
  return bytes;
}

int childMain() {
  std::vector<uint8_t> bytes;
  const platform::StreamRead outcome = platform::readStandardInput(bytes, [] { return false; });
  return outcome == platform::StreamRead::complete && bytes == payload() ? 0 : 1;
}

std::wstring thisProgram() {
  wchar_t buffer[MAX_PATH];
  return std::wstring(buffer, GetModuleFileNameW(nullptr, buffer, MAX_PATH));
}

// Runs the child with `input` as its standard input; its exit code.
DWORD runChild(HANDLE input) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring command = L"\"" + thisProgram() + L"\" " + std::wstring(kChildFlag, kChildFlag + sizeof kChildFlag - 1);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "CreateProcessW: " << GetLastError();
    return 99;
  }
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

SECURITY_ATTRIBUTES inheritable() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

HANDLE fileWithPayload() {
  wchar_t folder[MAX_PATH], name[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  GetTempFileNameW(folder, L"wns", 0, name);
  SECURITY_ATTRIBUTES sa = inheritable();
  HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, &sa, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  const std::vector<uint8_t> bytes = payload();
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  return file;
}

TEST(StandardInput, AFileArrivesByteForByte) {
  HANDLE file = fileWithPayload();
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(runChild(file), 0u);
  CloseHandle(file);
}

TEST(StandardInput, APipeArrivesByteForByte) {
  SECURITY_ATTRIBUTES sa = inheritable();
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  const std::vector<uint8_t> bytes = payload();
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, static_cast<DWORD>(bytes.size() + 4096)));
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writeEnd, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  CloseHandle(writeEnd);
  EXPECT_EQ(runChild(readEnd), 0u);
  CloseHandle(readEnd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kChildFlag) == 0) return childMain();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
