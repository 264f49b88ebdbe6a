// Opening files by UTF-8 names, whatever characters they hold.
#include "platform/file_paths.h"

#include <gtest/gtest.h>

#include <memory>

#include "temp_folder.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Reads from the current position in 64-byte chunks until fread gives 0. Appending by count keeps
// NUL bytes, and a read error ends the text early just as the end of the file does.
std::string contents(std::FILE* file) {
  std::string bytes;
  char buffer[64];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) bytes.append(buffer, n);
  return bytes;
}

TEST(OpenForReading, OpensNamesOfAnyCharacters) {
  TempFolder folder("Données 音声");
  const char* names[] = {"plain.bin", "modèle 模型.bin", "テスト.wav", "emoji 😀.bin", "ünïcödé"};
  // Each file holds its own name, and the whole set exists before the first is opened, so a name
  // resolved to the wrong file fails on its contents.
  for (const char* name : names) folder.write(name, std::string("data of ") + name);
  for (const char* name : names) {
    File file(platform::openForReading(folder.file(name)), std::fclose);
    ASSERT_TRUE(file) << name;
    EXPECT_EQ(contents(file.get()), std::string("data of ") + name);
  }
}

TEST(OpenForReading, ReadsBinaryBytesUnchanged) {
  TempFolder folder("binary");
  // The length is explicit because the literal has a NUL inside. Text mode on Windows would alter
  // the \r\n pair and could take \x1a for the end of the file.
  const std::string bytes("\r\n\x1a\0\n\r", 6);
  File file(platform::openForReading(folder.write("b.bin", bytes)), std::fclose);
  ASSERT_TRUE(file);
  EXPECT_EQ(contents(file.get()), bytes);
}

TEST(OpenForReading, NamesOfNoFileGiveNull) {
  TempFolder folder("missing");
  for (const std::string& path : {folder.file("absent 不在.bin"), folder.file("sub/absent.bin"), std::string()}) {
    std::FILE* file = platform::openForReading(path);
    EXPECT_EQ(file, nullptr) << path;
    if (file) std::fclose(file);
  }
}

TEST(OpenForReading, TheNameEndsAtItsFirstNul) {
  TempFolder folder("nul");
  const std::string path = folder.write("model.bin", "first");
  // Appends seven bytes, a NUL and ".other"; the file opened is still model.bin.
  File file(platform::openForReading(path + std::string("\0.other", 7)), std::fclose);
  ASSERT_TRUE(file);
  EXPECT_EQ(contents(file.get()), "first");
}

#ifdef _WIN32
TEST(WidePath, ConvertsUtf8AndRefusesWhatIsNot) {
  const struct {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"a\\b/c", L"a\\b/c"},
      {"\xc3\xa9", L"\u00e9"},
      {"\xe6\xa8\xa1", L"\u6a21"},
      {"\xf0\x9f\x98\x80", L"\xd83d\xde00"},
      {"", L""},
      {"\xff", L""},
      {"ok\xc3", L""},
      {"\xed\xa0\x80", L""},  // an encoded surrogate
  };
  // An empty result stands both for an empty name and for bad UTF-8: "ok\xc3" breaks off inside a
  // character and gives nothing, not "ok".
  for (const auto& c : cases) EXPECT_EQ(platform::widePath(c.utf8), c.wide) << c.utf8;
}
#endif

}  // namespace
