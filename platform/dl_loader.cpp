#include "platform/dl_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <utility>

namespace platform {

namespace {

std::string dlErrorText() {
  const char* e = ::dlerror();
  return e ? std::string(e) : std::string("unknown error");
}

bool endsWithDll(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".dll";
}

}  // namespace

DlLoader::DlLoader() : appDir_(executableDir()) {}

DlLoader::DlLoader(std::string appDir) : appDir_(std::move(appDir)) {}

std::string DlLoader::executableDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string DlLoader::fileNameFor(const std::string& name) {
  if (!endsWithDll(name)) return name;
  std::string stem = name.substr(0, name.size() - 4);
  std::string dir;
  if (std::size_t slash = stem.find_last_of('/'); slash != std::string::npos) {
    dir = stem.substr(0, slash + 1);
    stem = stem.substr(slash + 1);
  }
  return dir + "lib" + stem + ".so";
}

void* DlLoader::load(const std::string& name) {
  const std::string file = fileNameFor(name);
  lastError_.clear();
  ::dlerror();

  // A name with a folder is taken as it is, like any path given to the loader.
  if (file.find('/') != std::string::npos) {
    void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) lastError_ = dlErrorText();
    return h;
  }

  // The program's own folder first. A dlopen by bare name made from inside a
  // shared library would not see the executable's RUNPATH, so ask for the
  // folder explicitly.
  if (!appDir_.empty()) {
    const std::string path = (appDir_ == "/" ? std::string() : appDir_) + "/" + file;
    if (::access(path.c_str(), F_OK) == 0) {
      if (void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
      lastError_ = dlErrorText();
    }
  }

  // Then the system's normal search.
  if (void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    lastError_.clear();
    return h;
  }
  if (lastError_.empty()) lastError_ = dlErrorText();
  else lastError_ += "; " + dlErrorText();
  return nullptr;
}

void* DlLoader::symbol(void* handle, const char* name) {
  if (!handle || !name) return nullptr;
  return ::dlsym(handle, name);
}

void DlLoader::release(void* handle) {
  if (handle) ::dlclose(handle);
}

}  // namespace platform
