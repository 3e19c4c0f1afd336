/*
 * Checks how can::CanFun binds the adapter library when it is built and lets go of it when it is
 * destroyed. A test builds a CanFun on a recording or an always failing LibraryLoader plus a
 * FakeDialogs, then reads its public fields, the loader's record and the messages. The folder
 * given to the loader picks the situation, since the library in each folder exports different
 * names. Tests of teardown keep the CanFun in an inner block, so its destructor has run before the
 * counts are read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/text.h"
#else
#include <dlfcn.h>
#endif

#include "can/can_fun.h"
#include "platform/dialogs.h"
#include "platform/dl_loader.h"

namespace {

const std::string kRealDir = QOR_REAL_CAN_DIR;
const std::string kEmptyDir = QOR_EMPTY_CAN_DIR;
const std::string kProbeDir = QOR_PROBE_CAN_DIR;

// The system's own loader, to check what the binding did.
#ifdef _WIN32
const std::string kLibraryFile = "ControlCAN.dll";
// GetModuleHandleW wants backslashes in a path, so the slashes are turned in the by-value copy
// before widening.
std::wstring windowsPath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return platform::win32::WideFromUtf8(path);
}
// GetModuleHandleW takes no reference, so asking does not keep the library loaded.
bool isLoaded(const std::string& path) { return ::GetModuleHandleW(windowsPath(path).c_str()) != nullptr; }
void* openLibrary(const std::string& path) { return ::LoadLibraryW(windowsPath(path).c_str()); }
void* lookUp(void* h, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(h), name));
}
void closeLibrary(void* h) { ::FreeLibrary(static_cast<HMODULE>(h)); }
#else
const std::string kLibraryFile = "libControlCAN.so";
bool isLoaded(const std::string& path) {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, but that handle
  // counts as a reference. Without the dlclose below, the check itself would keep the library
  // loaded.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  ::dlclose(h);
  return true;
}
void* openLibrary(const std::string& path) { return ::dlopen(path.c_str(), RTLD_NOW); }
void* lookUp(void* h, const char* name) { return ::dlsym(h, name); }
void closeLibrary(void* h) { ::dlclose(h); }
#endif

// Passes everything to a DlLoader and records what the binding asked for.
class RecordingLoader : public platform::LibraryLoader {
 public:
  explicit RecordingLoader(std::string dir) : real_(std::move(dir)) {}
  // Names as the binding asked for them, before DlLoader maps them to a file name.
  std::vector<std::string> loads;
  std::vector<void*> releases;
  void* load(const std::string& name) override {
    loads.push_back(name);
    return real_.load(name);
  }
  void* symbol(void* h, const char* name) override { return real_.symbol(h, name); }
  void release(void* h) override {
    releases.push_back(h);
    real_.release(h);
  }

 private:
  platform::DlLoader real_;
};

// A loader that finds nothing.
class MissingLoader : public platform::LibraryLoader {
 public:
  int loads = 0, symbols = 0, releases = 0;
  // Null is how a LibraryLoader reports failure; the counters show what the binding still tries
  // afterwards.
  void* load(const std::string&) override {
    ++loads;
    return nullptr;
  }
  void* symbol(void*, const char*) override {
    ++symbols;
    return nullptr;
  }
  void release(void*) override { ++releases; }
};

TEST(CanFun, OwnLibraryBindsAllEntryPointsInOrder) {
  RecordingLoader loader(kRealDir);
  platform::FakeDialogs dialogs;
  can::CanFun can(loader, dialogs);

  ASSERT_NE(can.LibraryHandle, nullptr);
  // One load, under the Windows name on every platform; turning it into a file name is left to the
  // loader.
  EXPECT_EQ(loader.loads, std::vector<std::string>{"ControlCAN.dll"});
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_FALSE(can.TerminationRequested());

  const auto entries = can.EntryPoints();
  for (std::size_t i = 0; i < can::kEntryPointCount; ++i) {
    SCOPED_TRACE(can::kEntryPointNames[i]);
    void* expected = lookUp(can.LibraryHandle, can::kEntryPointNames[i]);
    // Without this check a name missing from the library would compare null with null and pass.
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(entries[i], expected);
  }
  // The project's build drives no adapter and says so.
  EXPECT_EQ(can.VCI_OpenDevice(can.DeviceType, can.DeviceIndex, 0), 0u);
  EXPECT_EQ(can.VCI_UsbDeviceReset(can.DeviceType, can.DeviceIndex, 0), 0u);

  EXPECT_EQ(can.DeviceType, 4u);
  EXPECT_EQ(can.DeviceIndex, 0u);
  EXPECT_EQ(can.CanIndex, 0u);
  EXPECT_EQ(can.ReceiveActive, 0);
  EXPECT_EQ(can.ReceiveHandle, nullptr);
  EXPECT_EQ(can.StateWords[0], 0);
  EXPECT_EQ(can.StateWords[1], 0);
  EXPECT_EQ(can.StateBytes[0], 1);
  EXPECT_EQ(can.StateBytes[1], 0);
  EXPECT_EQ(can.StateBytes[2], 0);
}

TEST(CanFun, SecondBindChangesNothing) {
  RecordingLoader loader(kRealDir);
  platform::FakeDialogs dialogs;
  can::CanFun can(loader, dialogs);
  void* handle = can.LibraryHandle;
  const auto entries = can.EntryPoints();

  // The constructor has already bound the library, so a further Bind returns false and asks the
  // loader for nothing.
  EXPECT_FALSE(can.Bind());
  EXPECT_EQ(loader.loads.size(), 1u);
  EXPECT_EQ(can.LibraryHandle, handle);
  EXPECT_EQ(can.EntryPoints(), entries);
  EXPECT_FALSE(can.TerminationRequested());
}

// Only a library that fails to load ends the program. One that loads but lacks the names leaves
// null entry points beside a valid handle, so a valid handle does not prove that an entry can be
// called.
TEST(CanFun, LibraryWithoutTheNamesStartsNormally) {
  RecordingLoader loader(kEmptyDir);
  platform::FakeDialogs dialogs;
  can::CanFun can(loader, dialogs);

  EXPECT_NE(can.LibraryHandle, nullptr);
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_FALSE(can.TerminationRequested());
  for (void* entry : can.EntryPoints()) EXPECT_EQ(entry, nullptr);
}

TEST(CanFun, MissingLibraryShowsMessageOnceAndRequestsTermination) {
  MissingLoader loader;
  platform::FakeDialogs dialogs;
  {
    can::CanFun can(loader, dialogs);
    EXPECT_EQ(can.LibraryHandle, nullptr);
    EXPECT_TRUE(can.TerminationRequested());
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{"無法載入ControlCAN.dll"});
    for (void* entry : can.EntryPoints()) EXPECT_EQ(entry, nullptr);
    // After a failed load no name is looked up, as there is no handle to look in.
    EXPECT_EQ(loader.symbols, 0);
  }
  EXPECT_EQ(loader.loads, 1);
  EXPECT_EQ(loader.releases, 0);  // nothing to release
  EXPECT_EQ(dialogs.messages.size(), 1u);
}

TEST(CanFun, TeardownReleasesTheLibrary) {
  const std::string path = kRealDir + "/" + kLibraryFile;
  RecordingLoader loader(kRealDir);
  platform::FakeDialogs dialogs;
  void* handle = nullptr;
  {
    can::CanFun can(loader, dialogs);
    handle = can.LibraryHandle;
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(isLoaded(path));
    EXPECT_TRUE(loader.releases.empty());
  }
  EXPECT_EQ(loader.releases, std::vector<void*>{handle});
  // Holds only if nothing else in the process has a reference to this file, so a test that leaks a
  // handle to it would make this fail.
  EXPECT_FALSE(isLoaded(path));
}

// Teardown ends a running receive activity by closing the device; without one
// the library is not called at all.
TEST(CanFun, TeardownClosesTheDeviceOnlyWhileReceiving) {
  const std::string path = kProbeDir + "/" + kLibraryFile;
  // Keep the probe loaded past the binding's own release to read its record.
  void* probe = openLibrary(path);
  ASSERT_NE(probe, nullptr);
  // The record lives in the library's static variables. They survive both bindings below because
  // the test's own handle keeps the library loaded.
  auto closeCalls = reinterpret_cast<int (*)()>(lookUp(probe, "ProbeCloseCalls"));
  auto lastType = reinterpret_cast<uint32_t (*)()>(lookUp(probe, "ProbeLastType"));
  auto lastIndex = reinterpret_cast<uint32_t (*)()>(lookUp(probe, "ProbeLastIndex"));
  ASSERT_TRUE(closeCalls && lastType && lastIndex);

  platform::FakeDialogs dialogs;
  {
    RecordingLoader loader(kProbeDir);
    can::CanFun can(loader, dialogs);
    // Proves the entry was bound, so the count of 0 below means it was not called rather than not
    // found.
    ASSERT_NE(can.VCI_CloseDevice, nullptr);
  }
  EXPECT_EQ(closeCalls(), 0);

  {
    RecordingLoader loader(kProbeDir);
    can::CanFun can(loader, dialogs);
    // Values other than the defaults 4 and 0, so the check shows that teardown passes the current
    // fields.
    can.DeviceType = 21;
    can.DeviceIndex = 3;
    // Setting the flag is enough to count as receiving; no device is opened and ReceiveHandle is
    // left alone.
    can.ReceiveActive = 1;
  }
  EXPECT_EQ(closeCalls(), 1);
  EXPECT_EQ(lastType(), 21u);
  EXPECT_EQ(lastIndex(), 3u);
  // Must come after the last read: the three function pointers point into the library.
  closeLibrary(probe);
}

}  // namespace
