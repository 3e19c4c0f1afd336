/*
 * Binds the adapter library at run time and keeps its entry points as typed function pointers. The
 * constructor runs Bind, which loads the library and fills the pointers by name. A failed load
 * throws nothing and only records a termination request, so the owner has to check
 * TerminationRequested after construction. LibraryHandle decides both whether Bind does any work
 * and whether the destructor has something to release.
 */
#include "can/can_fun.h"

namespace can {

namespace {

// Fn is deduced from the destination field, so the raw address takes on that field's signature.
// The compiler cannot check that name and field belong together.
template <typename Fn>
void lookUp(platform::LibraryLoader& loader, void* handle, const char* name, Fn& entry) {
  entry = reinterpret_cast<Fn>(loader.symbol(handle, name));
}

}  // namespace

CanFun::CanFun(platform::LibraryLoader& loader, platform::Dialogs& dialogs)
    : loader_(loader), dialogs_(dialogs) {
  Bind();
}

CanFun::~CanFun() {
  if (ReceiveActive == 1) {
    // The receive activity polls this flag and ends by itself; no activity is
    // started in this program, so there is no handle to wait on.
    ReceiveActive = 0;
    ReceiveHandle = nullptr;
    // Must come before the release below, which may unload the code this pointer leads to; the
    // test covers a library without this name.
    if (VCI_CloseDevice) VCI_CloseDevice(DeviceType, DeviceIndex);
  }
  if (LibraryHandle) loader_.release(LibraryHandle);
  LibraryHandle = nullptr;
}

bool CanFun::Bind() {
  if (LibraryHandle) return false;
  LibraryHandle = loader_.load(kLibraryName);
  if (!LibraryHandle) {
    dialogs_.showMessage(kLoadFailedMessage);
    terminationRequested_ = true;
    return false;
  }
  void* h = LibraryHandle;
  lookUp(loader_, h, "VCI_OpenDevice", VCI_OpenDevice);
  lookUp(loader_, h, "VCI_CloseDevice", VCI_CloseDevice);
  lookUp(loader_, h, "VCI_InitCAN", VCI_InitCAN);
  lookUp(loader_, h, "VCI_ReadBoardInfo", VCI_ReadBoardInfo);
  lookUp(loader_, h, "VCI_ReadErrInfo", VCI_ReadErrInfo);
  lookUp(loader_, h, "VCI_ReadCANStatus", VCI_ReadCANStatus);
  lookUp(loader_, h, "VCI_GetReference", VCI_GetReference);
  lookUp(loader_, h, "VCI_SetReference", VCI_SetReference);
  lookUp(loader_, h, "VCI_GetReceiveNum", VCI_GetReceiveNum);
  lookUp(loader_, h, "VCI_ClearBuffer", VCI_ClearBuffer);
  lookUp(loader_, h, "VCI_StartCAN", VCI_StartCAN);
  lookUp(loader_, h, "VCI_ResetCAN", VCI_ResetCAN);
  lookUp(loader_, h, "VCI_Transmit", VCI_Transmit);
  lookUp(loader_, h, "VCI_Receive", VCI_Receive);
  lookUp(loader_, h, "VCI_GetReference2", VCI_GetReference2);
  lookUp(loader_, h, "VCI_SetReference2", VCI_SetReference2);
  lookUp(loader_, h, "VCI_ResumeConfig", VCI_ResumeConfig);
  lookUp(loader_, h, "VCI_ConnectDevice", VCI_ConnectDevice);
  lookUp(loader_, h, "VCI_UsbDeviceReset", VCI_UsbDeviceReset);
  return true;
}

// Slots follow kEntryPointNames index for index: slot 0 is VCI_OpenDevice, slot 18
// VCI_UsbDeviceReset. Reordering one list means reordering the other.
std::array<void*, kEntryPointCount> CanFun::EntryPoints() const {
  auto addr = [](auto fn) { return reinterpret_cast<void*>(fn); };
  return {addr(VCI_OpenDevice),    addr(VCI_CloseDevice),   addr(VCI_InitCAN),
          addr(VCI_ReadBoardInfo), addr(VCI_ReadErrInfo),   addr(VCI_ReadCANStatus),
          addr(VCI_GetReference),  addr(VCI_SetReference),  addr(VCI_GetReceiveNum),
          addr(VCI_ClearBuffer),   addr(VCI_StartCAN),      addr(VCI_ResetCAN),
          addr(VCI_Transmit),      addr(VCI_Receive),       addr(VCI_GetReference2),
          addr(VCI_SetReference2), addr(VCI_ResumeConfig),  addr(VCI_ConnectDevice),
          addr(VCI_UsbDeviceReset)};
}

}  // namespace can
