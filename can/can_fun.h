// Binding of the USB-CAN adapter library. The program holds one CanFun for its
// whole run: it loads the library at start and refuses to run without it; no
// CAN device is ever opened and no entry point is ever called.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "can/controlcan/controlcan.h"
#include "platform/dialogs.h"
#include "platform/library.h"

namespace can {

inline constexpr const char* kLibraryName = "ControlCAN.dll";
inline constexpr const char* kLoadFailedMessage = "無法載入ControlCAN.dll";
inline constexpr std::size_t kEntryPointCount = 19;
// The entry points, in the order of the fields below.
inline constexpr std::array<const char*, kEntryPointCount> kEntryPointNames = {
    "VCI_OpenDevice",    "VCI_CloseDevice",   "VCI_InitCAN",       "VCI_ReadBoardInfo",
    "VCI_ReadErrInfo",   "VCI_ReadCANStatus", "VCI_GetReference",  "VCI_SetReference",
    "VCI_GetReceiveNum", "VCI_ClearBuffer",   "VCI_StartCAN",      "VCI_ResetCAN",
    "VCI_Transmit",      "VCI_Receive",       "VCI_GetReference2", "VCI_SetReference2",
    "VCI_ResumeConfig",  "VCI_ConnectDevice", "VCI_UsbDeviceReset"};

class CanFun {
 public:
  // Sets the initial state and binds the library. loader and dialogs must
  // outlive the object (the destructor releases the library through loader).
  CanFun(platform::LibraryLoader& loader, platform::Dialogs& dialogs);
  // Ends a running receive activity and releases the library.
  ~CanFun();
  CanFun(const CanFun&) = delete;
  CanFun& operator=(const CanFun&) = delete;

  // Loads "ControlCAN.dll" and looks up the entry points. Returns false and
  // changes nothing when a library is already bound. When the library cannot be
  // loaded it shows kLoadFailedMessage, requests termination and returns false.
  // An entry point the library does not export stays null.
  bool Bind();

  // Set when the library could not be loaded: the program must end (exit code
  // 0) without serving the user.
  bool TerminationRequested() const { return terminationRequested_; }

  // The 19 entry point fields in order, as plain addresses.
  std::array<void*, kEntryPointCount> EntryPoints() const;

  void* LibraryHandle = nullptr;
  decltype(&::VCI_OpenDevice) VCI_OpenDevice = nullptr;
  decltype(&::VCI_CloseDevice) VCI_CloseDevice = nullptr;
  decltype(&::VCI_InitCAN) VCI_InitCAN = nullptr;
  decltype(&::VCI_ReadBoardInfo) VCI_ReadBoardInfo = nullptr;
  decltype(&::VCI_ReadErrInfo) VCI_ReadErrInfo = nullptr;
  decltype(&::VCI_ReadCANStatus) VCI_ReadCANStatus = nullptr;
  decltype(&::VCI_GetReference) VCI_GetReference = nullptr;
  decltype(&::VCI_SetReference) VCI_SetReference = nullptr;
  decltype(&::VCI_GetReceiveNum) VCI_GetReceiveNum = nullptr;
  decltype(&::VCI_ClearBuffer) VCI_ClearBuffer = nullptr;
  decltype(&::VCI_StartCAN) VCI_StartCAN = nullptr;
  decltype(&::VCI_ResetCAN) VCI_ResetCAN = nullptr;
  decltype(&::VCI_Transmit) VCI_Transmit = nullptr;
  decltype(&::VCI_Receive) VCI_Receive = nullptr;
  decltype(&::VCI_GetReference2) VCI_GetReference2 = nullptr;
  decltype(&::VCI_SetReference2) VCI_SetReference2 = nullptr;
  decltype(&::VCI_ResumeConfig) VCI_ResumeConfig = nullptr;
  decltype(&::VCI_ConnectDevice) VCI_ConnectDevice = nullptr;
  decltype(&::VCI_UsbDeviceReset) VCI_UsbDeviceReset = nullptr;

  // A receive activity: nothing in this program starts one, so these stay
  // null and 0; teardown still ends one that runs.
  void* ReceiveHandle = nullptr;
  uint32_t DeviceType = 4;
  uint32_t DeviceIndex = 0;
  uint32_t CanIndex = 0;  // channel on the adapter; not used yet
  int32_t ReceiveActive = 0;
  // Further adapter state, kept for a later receive activity.
  uint16_t StateWords[2] = {0, 0};
  uint8_t StateBytes[3] = {1, 0, 0};

 private:
  platform::LibraryLoader& loader_;
  platform::Dialogs& dialogs_;
  bool terminationRequested_ = false;
};

}  // namespace can
