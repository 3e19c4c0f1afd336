// Windows: the loader never takes a library from the current folder or PATH,
// where anybody could put a DLL of the name the program asks for.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/dl_loader.h"
#include "platform/file_io.h"

namespace {

namespace fs = std::filesystem;

const std::string kEmptyDir = QOR_EMPTY_CAN_DIR;

class PlantedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("qor-planted-" + std::to_string(rd()));
    fs::create_directories(dir_);
    // A loadable library under the program's name and under a name of its own.
    const fs::path library = platform::PathFromUtf8(kEmptyDir) / "ControlCAN.dll";
    fs::copy_file(library, dir_ / "ControlCAN.dll");
    fs::copy_file(library, dir_ / "QorPlanted.dll");

    wchar_t cwd[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, cwd);
    oldCwd_ = cwd;
    ASSERT_TRUE(::SetCurrentDirectoryW(dir_.wstring().c_str()));
    wchar_t path[32767];
    const DWORD n = ::GetEnvironmentVariableW(L"PATH", path, 32767);
    oldPath_.assign(path, n);
    ::SetEnvironmentVariableW(L"PATH", (dir_.wstring() + L";" + oldPath_).c_str());
  }
  void TearDown() override {
    ::SetCurrentDirectoryW(oldCwd_.c_str());
    ::SetEnvironmentVariableW(L"PATH", oldPath_.c_str());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  std::wstring oldCwd_, oldPath_;
};

TEST_F(PlantedLibrary, IsNotLoadedFromTheCurrentFolderOrPath) {
  // The test program's folder has no ControlCAN.dll of its own.
  platform::DlLoader loader;
  ASSERT_FALSE(fs::exists(platform::PathFromUtf8(loader.appDir()) / "ControlCAN.dll"));

  for (const char* name : {"ControlCAN.dll", "QorPlanted.dll"}) {
    EXPECT_EQ(loader.load(name), nullptr) << name;
    EXPECT_NE(loader.lastError().find(name), std::string::npos) << loader.lastError();
  }

  // The ordinary search would have taken it: the refusal is the loader's.
  HMODULE ordinary = ::LoadLibraryW(L"QorPlanted.dll");
  EXPECT_NE(ordinary, nullptr);
  if (ordinary) ::FreeLibrary(ordinary);
}

}  // namespace
