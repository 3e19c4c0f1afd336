#include "platform/win32/comm_port.h"

#include <cerrno>
#include <cwctype>

#include "platform/win32/text.h"

namespace platform {

int ComNumber(const std::string& port) {
  std::string p = port;
  if (p.rfind("\\\\.\\", 0) == 0) p = p.substr(4);
  if (p.size() < 4) return 0;
  for (int i = 0; i < 3; ++i) {
    if (std::towupper(static_cast<unsigned char>(p[static_cast<std::size_t>(i)])) != L"COM"[i]) return 0;
  }
  int n = 0;
  for (std::size_t i = 3; i < p.size(); ++i) {
    if (p[i] < '0' || p[i] > '9' || n > 9999) return 0;
    n = n * 10 + (p[i] - '0');
  }
  return n;
}

std::wstring ComDevicePath(const std::string& port) {
  if (const int n = ComNumber(port); n > 0) return L"\\\\.\\COM" + std::to_wstring(n);
  return win32::WideFromUtf8(port);
}

OpenFailure OpenFailureFor(DWORD error) {
  OpenFailure f;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME: f.code = ENOENT; break;
    // A COM port is opened exclusively: a port another program holds is refused.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: f.code = EBUSY; break;
    default: f.code = EIO; break;
  }
  f.detail = win32::SystemErrorText(error);
  return f;
}

COMMTIMEOUTS PolledTimeouts(DWORD maxWaitMs) {
  COMMTIMEOUTS t{};
  if (maxWaitMs == 0) {
    t.ReadIntervalTimeout = MAXDWORD;  // what has arrived, at once
  } else {
    t.ReadTotalTimeoutConstant = maxWaitMs;  // what was asked for, or what came by then
  }
  t.WriteTotalTimeoutMultiplier = 1;
  t.WriteTotalTimeoutConstant = 100;
  return t;
}

HANDLE OpenCommPort(const std::string& port, const COMMTIMEOUTS& timeouts, OpenFailure* failure,
                    CommOpenStage* stage, bool overlapped) {
  const std::wstring path = ComDevicePath(port);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | (overlapped ? FILE_FLAG_OVERLAPPED : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *failure = OpenFailureFor(GetLastError());
    *stage = CommOpenStage::Open;
    return INVALID_HANDLE_VALUE;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  COMMTIMEOUTS t = timeouts;
  bool ok = GetCommState(h, &dcb) != 0;
  if (ok) {
    dcb.BaudRate = CBR_19200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    // No flow control of either kind, DTR and RTS off.
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    // Every byte is handed on (no NUL stripping), and a line error does not
    // stop the port until it is cleared.
    dcb.fNull = dcb.fAbortOnError = FALSE;
    ok = SetCommState(h, &dcb) != 0 && SetCommTimeouts(h, &t) != 0;
  }
  if (!ok) {
    *failure = OpenFailureFor(GetLastError());
    *stage = CommOpenStage::Setup;
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  SetupComm(h, 4096, 4096);
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
  return h;
}

bool IsDeviceGoneError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:       // the device object is gone
    case ERROR_BAD_COMMAND:          // the CP210x driver after a surprise removal
    case ERROR_OPERATION_ABORTED:    // pending I/O cancelled by the removal
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:        // usbser.sys after the removal
    case ERROR_NOT_READY:            // Wine, once the pseudo-terminal is gone
      return true;
    default:
      return false;
  }
}

void CountLineErrors(DWORD flags, LineErrors* counts) {
  if (flags & CE_OVERRUN) ++counts->overrun;
  if (flags & CE_FRAME) ++counts->framing;
  if (flags & CE_RXPARITY) ++counts->parity;
  if (flags & CE_RXOVER) ++counts->bufferOverflow;
  if (flags & CE_BREAK) ++counts->breaks;
}

std::string CallFailure(const char* call, DWORD error) {
  return std::string(call) + ": " + win32::SystemErrorText(error);
}

}  // namespace platform
