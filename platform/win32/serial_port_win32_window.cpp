#include "platform/win32/serial_port_win32_window.h"

#include <cerrno>
#include <cwctype>

#include "platform/win32/text.h"

namespace platform {

namespace {

std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                 reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w = n && text ? std::wstring(text, n) : L"";
  if (text) LocalFree(text);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
  if (w.empty()) return "Windows error " + std::to_string(error);
  return win32::Utf8FromWide(w);
}

}  // namespace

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
  f.detail = SystemText(error);
  return f;
}

Win32WindowSerialPort::~Win32WindowSerialPort() { stop(); }

bool Win32WindowSerialPort::start(const std::string& devicePath, std::string* error) {
  stop();
  failure_ = {};
  const std::wstring path = ComDevicePath(devicePath);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* exclusive */, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    failure_ = OpenFailureFor(GetLastError());
    if (error) *error = "Cannot open " + devicePath + ": " + failure_.detail;
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  COMMTIMEOUTS timeouts{};
  // A read returns at once with what has arrived (nothing, if nothing has).
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutConstant = 1000;
  bool ok = GetCommState(h, &dcb) != 0;
  if (ok) {
    dcb.BaudRate = CBR_19200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    ok = SetCommState(h, &dcb) != 0 && SetCommTimeouts(h, &timeouts) != 0;
  }
  if (!ok) {
    failure_ = OpenFailureFor(GetLastError());
    CloseHandle(h);
    if (error) *error = "Cannot set up " + devicePath + ": " + failure_.detail;
    return false;
  }
  SetupComm(h, 4096, 4096);
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
  handle_ = h;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.clear();
    outbox_.clear();
    sending_ = 0;
    posted_ = false;
    gone_ = false;
  }
  stopping_ = false;
  const unsigned generation = ++generation_;
  reader_ = std::thread([this, h, generation] { readLoop(h, generation); });
  return true;
}

void Win32WindowSerialPort::stop() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  ++generation_;  // messages still on their way are ignored
  std::lock_guard<std::mutex> lock(mutex_);
  inbox_.clear();
  outbox_.clear();
  sending_ = 0;
  posted_ = false;
}

void Win32WindowSerialPort::write(const uint8_t* data, std::size_t count) {
  if (handle_ == INVALID_HANDLE_VALUE || count == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  outbox_.insert(outbox_.end(), data, data + count);
}

std::size_t Win32WindowSerialPort::pendingOutput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outbox_.size() + sending_;
}

void Win32WindowSerialPort::readLoop(HANDLE h, unsigned generation) {
  uint8_t buffer[4096];
  std::vector<uint8_t> sending;
  auto post = [&] {
    // One message at a time: the window takes everything read so far.
    if (!posted_ && window_) {
      posted_ = true;
      PostMessageW(window_, message_, generation, 0);
    }
  };
  while (!stopping_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sending.swap(outbox_);
      sending_ = sending.size();
    }
    if (!sending.empty()) {
      DWORD written = 0;
      // A failing write is dropped, as the port's writes always were.
      WriteFile(h, sending.data(), static_cast<DWORD>(sending.size()), &written, nullptr);
      sending.clear();
      std::lock_guard<std::mutex> lock(mutex_);
      sending_ = 0;
    }
    DWORD n = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      std::lock_guard<std::mutex> lock(mutex_);
      gone_ = true;
      post();
      return;
    }
    if (n > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      inbox_.insert(inbox_.end(), buffer, buffer + n);
      post();
      continue;  // more may be waiting
    }
    Sleep(kPollMs);
  }
}

void Win32WindowSerialPort::deliver(WPARAM generation) {
  if (static_cast<unsigned>(generation) != generation_ || handle_ == INVALID_HANDLE_VALUE) return;
  std::vector<uint8_t> bytes;
  bool gone = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes.swap(inbox_);
    gone = gone_;
    gone_ = false;
    posted_ = false;
  }
  if (!bytes.empty() && onReceive) onReceive(bytes.data(), bytes.size());
  if (gone) {
    // The reading thread has ended; the port is released before anyone hears of it.
    stop();
    if (onGone) onGone();
  }
}

}  // namespace platform
