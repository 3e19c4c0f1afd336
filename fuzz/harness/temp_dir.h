// One temporary folder per process for the harnesses that need files; removed
// when the process ends normally.
#pragma once
#include <cstddef>
#include <string>

namespace qor::fuzz {

class TempDir {
 public:
  static TempDir& Get();
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // Writes `size` bytes as the file `name` and returns its path, or an empty
  // string when that fails. The old file is removed first: ext4 writes a file
  // that was truncated and rewritten back to disk when it is closed, which
  // made every run of the file harnesses wait for the disk.
  std::string write(const std::string& name, const void* data, std::size_t size) const;
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

 private:
  TempDir();
  std::string path_;
};

}  // namespace qor::fuzz
