// One temporary folder per process for the harnesses that need files; removed
// when the process ends normally.
#pragma once
#include <string>

namespace qor::fuzz {

class TempDir {
 public:
  static TempDir& Get();
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

 private:
  TempDir();
  std::string path_;
};

}  // namespace qor::fuzz
