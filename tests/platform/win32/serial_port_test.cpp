// The Windows serial ports: what a port that cannot be opened says, which
// errors of an open port mean it was unplugged, and how line errors and
// short writes are told.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/polled_serial.h"
#include "platform/win32/comm_channel.h"
#include "platform/win32/comm_port.h"
#include "platform/win32/serial_port_win32.h"
#include "platform/win32/text.h"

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
                     ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE, ERROR_NOT_READY /* Wine: the pty is gone */})
    EXPECT_TRUE(platform::IsDeviceGoneError(gone)) << gone;
  // A line error or a time-out is not an unplug.
  for (DWORD kept : {DWORD{ERROR_SUCCESS}, DWORD{ERROR_TIMEOUT}, DWORD{ERROR_IO_PENDING}, DWORD{ERROR_MORE_DATA}})
    EXPECT_FALSE(platform::IsDeviceGoneError(kept)) << kept;
}

// What both ports (CommChannel) make of the line error flags ClearCommError
// reports, and how a write that did not go out whole is told.
TEST(CommChannel, LineErrorFlagsAreCountedOneEachAndAShortWriteSaysWhatWentOut) {
  struct Case {
    const char* name;
    DWORD flags;
    platform::LineErrors counted;
  } cases[] = {
      {"none", 0, {}},
      {"overrun", CE_OVERRUN, {.overrun = 1}},
      {"framing", CE_FRAME, {.framing = 1}},
      {"parity", CE_RXPARITY, {.parity = 1}},
      {"input buffer overflow", CE_RXOVER, {.bufferOverflow = 1}},
      {"break", CE_BREAK, {.breaks = 1}},
      {"several at once", CE_OVERRUN | CE_FRAME | CE_BREAK, {.overrun = 1, .framing = 1, .breaks = 1}},
      // A flag of the output side is no error of what came in.
      {"output buffer full", CE_TXFULL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LineErrors counts{.overrun = 2};
    platform::CountLineErrors(c.flags, &counts);
    platform::LineErrors expected = c.counted;
    expected.overrun += 2;  // added to what was counted before
    EXPECT_EQ(counts, expected);
  }
  EXPECT_EQ(platform::CommChannel::WriteFailure(ERROR_TIMEOUT, 3, 10),
            "WriteFile: " + platform::win32::SystemErrorText(ERROR_TIMEOUT) + ": 3 of 10 bytes sent");
  EXPECT_NE(platform::win32::SystemErrorText(ERROR_TIMEOUT).find("(Windows error 1460)"), std::string::npos);
}

// The system's own text for a code, straight from Windows; empty when it has
// none in that language.
std::string Direct(DWORD error, LANGID language) {
  wchar_t text[512] = {};
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, language,
                                 text, 512, nullptr);
  std::wstring w(text, n);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.' ||
                        w.back() == L'\x3002'))
    w.pop_back();
  return platform::win32::Utf8FromWide(w);
}

// Windows' error texts come in the language asked for (the window's
// interface language; the tools: the display language), in English where
// Windows has none in it, and always with the code, also where it has no
// text at all.
TEST(SystemErrorText, InTheAskedLanguageThenEnglishAlwaysWithTheCode) {
  using platform::win32::ErrorTextLanguageFor;
  const LANGID english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  const LANGID chinese = ErrorTextLanguageFor(true);
  const std::string englishText = Direct(ERROR_FILE_NOT_FOUND, english);
  ASSERT_FALSE(englishText.empty());
  const std::string chineseText = Direct(ERROR_FILE_NOT_FOUND, chinese);
  struct Case {
    const char* name;
    LANGID asked;
    std::string expected;
  } cases[] = {
      {"English", ErrorTextLanguageFor(false), englishText + " (Windows error 2)"},
      // Where Windows has no Chinese texts (no language pack), English.
      {"Chinese", chinese, (chineseText.empty() ? englishText : chineseText) + " (Windows error 2)"},
      {"a language Windows has no texts in", MAKELANGID(LANG_ZULU, SUBLANG_DEFAULT),
       englishText + " (Windows error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::win32::SetErrorTextLanguage(c.asked);
    EXPECT_EQ(platform::win32::SystemErrorText(ERROR_FILE_NOT_FOUND), c.expected);
    // No text at all in any language: the code alone.
    EXPECT_EQ(platform::win32::SystemErrorText(0x2000FFFFu), "Windows error 536936447");
  }
  std::printf("note: Chinese text for error 2 here: %s\n", chineseText.empty() ? "(none)" : chineseText.c_str());
  // The tools: the Windows display language first.
  platform::win32::SetErrorTextLanguage(0);
  const std::string display = Direct(ERROR_FILE_NOT_FOUND, GetUserDefaultUILanguage());
  EXPECT_EQ(platform::win32::SystemErrorText(ERROR_FILE_NOT_FOUND),
            (display.empty() ? englishText : display) + " (Windows error 2)");
}

}  // namespace
