// The tools' serial port on Windows: what a port that cannot be opened says,
// and which errors of an open port mean it was unplugged.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/polled_serial.h"
#include "platform/win32/comm_port.h"
#include "platform/win32/serial_port_win32.h"

namespace {

TEST(Win32SerialPort, APortThatCannotBeOpenedSaysWhyAsOnOtherSystems) {
  struct Case {
    std::string port;
    int code;             // lastOpenFailure().code
    std::string message;  // the start of the error
    std::string hint;
  } cases[] = {
      // No such port: the number and the \\.\ form alike.
      {"COM250", ENOENT, "cannot open COM250: open: ", "(no such port; is the adapter plugged in?)"},
      {"\\\\.\\com251", ENOENT, "cannot open \\\\.\\com251: open: ", "(no such port; is the adapter plugged in?)"},
      // A device that takes no line settings.
      {"NUL", EIO, "cannot open NUL: not a serial device: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    std::unique_ptr<platform::PolledSerialPort> port = platform::NewSystemSerialPort();
    std::string error;
    EXPECT_FALSE(port->start(c.port, &error));
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(port->lastOpenFailure().code, c.code);
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    EXPECT_NE(error.find(c.hint), std::string::npos) << error;
    // Not open: a poll waits and reports nothing.
    bool gone = false;
    port->onGone = [&] { gone = true; };
    port->poll(5);
    EXPECT_FALSE(gone);
  }
  // A port that another program holds is refused with "access denied".
  EXPECT_EQ(platform::OpenFailureFor(ERROR_ACCESS_DENIED).code, EBUSY);
}

TEST(Win32SerialPort, TheErrorsOfARemovedDeviceMeanItIsGone) {
  for (DWORD gone : {ERROR_FILE_NOT_FOUND, ERROR_BAD_COMMAND, ERROR_OPERATION_ABORTED, ERROR_DEVICE_REMOVED,
                     ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE})
    EXPECT_TRUE(platform::IsDeviceGoneError(gone)) << gone;
  // A line error or a time-out is not an unplug.
  for (DWORD kept : {DWORD{ERROR_SUCCESS}, DWORD{ERROR_TIMEOUT}, DWORD{ERROR_IO_PENDING}, DWORD{ERROR_MORE_DATA}})
    EXPECT_FALSE(platform::IsDeviceGoneError(kept)) << kept;
}

}  // namespace
