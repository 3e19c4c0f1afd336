/*
 * Creates a uniquely named folder on the first Get call, writes harness files into it and deletes
 * it with its contents at static destruction.
 */
#include "temp_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace qor::fuzz {

TempDir& TempDir::Get() {
  static TempDir dir;
  return dir;
}

TempDir::TempDir() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "qor_fuzz_XXXXXX").string();
  // mkdtemp replaces the six X's in tmpl itself, so path_ must be copied afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = tmpl;
}

std::string TempDir::write(const std::string& name, const void* data, std::size_t size) const {
  const std::string path = file(name);
  ::unlink(path.c_str());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return {};
  const bool written = std::fwrite(data, 1, size, f) == size;
  // fclose comes first so that the file is closed even after a short write; a failed final flush
  // also yields the empty string.
  return std::fclose(f) == 0 && written ? path : std::string();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace qor::fuzz
