/*
 * Checks how platform::DlLoader turns a library name into a file, where it looks for that file and
 * what it reports when there is none. The tests load small libraries from known folders and tell
 * them apart by the names they export. Each handle obtained is given back through release.
 */
#include "platform/dl_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_io.h"

namespace {

const std::string kRealDir = QOR_REAL_CAN_DIR;
const std::string kEmptyDir = QOR_EMPTY_CAN_DIR;

TEST(DlLoader, MapsWindowsLibraryNames) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
#ifdef _WIN32
      // Windows loads them by their own names.
      {"ControlCAN.dll", "ControlCAN.dll"},
      {"C:\\x\\ControlCAN.DLL", "C:\\x\\ControlCAN.DLL"},
#else
      {"ControlCAN.dll", "libControlCAN.so"},
      {"ControlCAN.DLL", "libControlCAN.so"},
      {"/opt/x/ControlCAN.dll", "/opt/x/libControlCAN.so"},
      {"libm.so.6", "libm.so.6"},
      {"dll", "dll"},
#endif
  };
  // Off Windows a .dll ending in either case becomes .so and "lib" goes before the file name,
  // after any folder. Names without that ending, such as "dll" with no dot, pass unchanged.
  for (const Case& c : cases) EXPECT_EQ(platform::DlLoader::fileNameFor(c.name), c.file) << c.name;
}

TEST(DlLoader, DefaultFolderIsTheExecutables) {
  platform::DlLoader loader;
#ifdef _WIN32
  EXPECT_TRUE(std::filesystem::exists(platform::PathFromUtf8(loader.appDir()) / "can_tests.exe")) << loader.appDir();
#else
  // /proc/self/exe is a link to the running program; canonical resolves it to the real file.
  EXPECT_EQ(std::filesystem::path(loader.appDir()),
            std::filesystem::canonical("/proc/self/exe").parent_path());
#endif
}

// Both folders hold a libControlCAN.so; the one in the program's folder wins.
TEST(DlLoader, SearchesTheProgramFolderFirst) {
  for (const auto& [dir, hasEntries] : {std::pair{kRealDir, true}, std::pair{kEmptyDir, false}}) {
    platform::DlLoader loader(dir);
    void* h = loader.load("ControlCAN.dll");
    ASSERT_NE(h, nullptr) << loader.lastError();
    // Each library exports just one of these two names, so the pair of checks tells which file was
    // really loaded.
    EXPECT_EQ(loader.symbol(h, "VCI_OpenDevice") != nullptr, hasEntries) << dir;
    EXPECT_EQ(loader.symbol(h, "qor_unrelated_entry") != nullptr, !hasEntries) << dir;
    loader.release(h);
  }
}

TEST(DlLoader, FallsBackToTheSystemSearch) {
#ifdef _WIN32
  const char* library = "version.dll";  // in System32
  const char* entry = "GetFileVersionInfoSizeW";
#else
  const char* library = "libm.so.6";
  const char* entry = "cos";
#endif
  platform::DlLoader loader(kEmptyDir);  // not there
  void* h = loader.load(library);
  ASSERT_NE(h, nullptr) << loader.lastError();
  EXPECT_NE(loader.symbol(h, entry), nullptr);
  loader.release(h);
}

TEST(DlLoader, MissingLibraryGivesNullAndAReason) {
  platform::DlLoader loader(kRealDir);
  EXPECT_EQ(loader.load("QorNoSuchLibrary.dll"), nullptr);
  // The reason names the mapped file, libQorNoSuchLibrary.so off Windows, not the name that was
  // asked for.
  EXPECT_NE(loader.lastError().find(platform::DlLoader::fileNameFor("QorNoSuchLibrary.dll")), std::string::npos)
      << loader.lastError();
  EXPECT_EQ(loader.symbol(nullptr, "cos"), nullptr);
  loader.release(nullptr);  // harmless
}

}  // namespace
