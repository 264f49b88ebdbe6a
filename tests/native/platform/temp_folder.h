#pragma once
// A fresh folder under the system's temporary folder, removed with the object.
// Names are UTF-8 on every platform.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

class TempFolder {
 public:
  explicit TempFolder(const std::string& utf8Name) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / std::filesystem::u8path(utf8Name + " " + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The UTF-8 path of `utf8Name` inside the folder.
  std::string file(const std::string& utf8Name) const { return (path_ / std::filesystem::u8path(utf8Name)).u8string(); }

  std::string write(const std::string& utf8Name, const std::string& bytes) const {
    std::string path = file(utf8Name);
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << bytes;
    return path;
  }

  std::string copy(const std::string& from, const std::string& utf8Name) const {
    std::string path = file(utf8Name);
    std::filesystem::copy_file(std::filesystem::u8path(from), std::filesystem::u8path(path));
    return path;
  }

 private:
  std::filesystem::path path_;
};
