// Windows body of platform/dl_loader.h. Libraries are looked for only in the
// program's own folder and in System32: never in the current folder or along
// PATH, where anybody could put a DLL of the same name.
#include "platform/dl_loader.h"

#include <windows.h>

#include <utility>

#include "platform/win32/text.h"

namespace platform {

namespace {

std::string errorText(DWORD error) { return win32::SystemErrorText(error); }

bool hasFolder(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

bool isFile(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring fullPath(const std::wstring& path) {
  const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD m = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(m);
  return full;
}

}  // namespace

DlLoader::DlLoader() : appDir_(executableDir()) {}

DlLoader::DlLoader(std::string appDir) : appDir_(std::move(appDir)) {}

std::string DlLoader::executableDir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  return win32::Utf8FromWide(path.substr(0, slash));
}

std::string DlLoader::fileNameFor(const std::string& name) { return name; }

void* DlLoader::load(const std::string& name) {
  lastError_.clear();
  const std::wstring file = win32::WideFromUtf8(name);
  HMODULE h = nullptr;
  if (hasFolder(name)) {
    // A path is taken as it is; what it needs comes from its folder and System32.
    h = ::LoadLibraryExW(fullPath(file).c_str(), nullptr,
                         LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  } else if (!appDir_.empty() && appDir_ == executableDir()) {
    h = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  } else {
    // Another folder given for the program's own: that folder, then System32.
    if (!appDir_.empty()) {
      const std::wstring inFolder = fullPath(win32::WideFromUtf8(appDir_) + L"\\" + file);
      if (isFile(inFolder))
        h = ::LoadLibraryExW(inFolder.c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    if (!h) h = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  if (!h) lastError_ = name + ": " + errorText(::GetLastError());
  return reinterpret_cast<void*>(h);
}

void* DlLoader::symbol(void* handle, const char* name) {
  if (!handle || !name) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}

void DlLoader::release(void* handle) {
  if (handle) ::FreeLibrary(static_cast<HMODULE>(handle));
}

}  // namespace platform
