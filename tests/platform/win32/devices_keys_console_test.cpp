// The Windows pieces behind the device, key and console interfaces.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "platform/win32/async_key_state.h"
#include "platform/win32/console_control.h"
#include "platform/win32/setupapi_scanner.h"

namespace {

using platform::ArrowKey;
using platform::AsyncKeyState;

TEST(SetupApiScanner, ListsThePresentUsbDevices) {
  platform::SetupApiScanner scanner;
  const auto devices = scanner.presentUsbDevices();
  ASSERT_TRUE(devices.has_value()) << "the device set could not be had";
  for (const auto& d : *devices) EXPECT_FALSE(d.friendlyName.empty() && d.description.empty());
}

TEST(AsyncKeyState, ReadsTheResultBits) {
  struct Case {
    unsigned short result;
    bool down, pressed;
  } cases[] = {{0x0000, false, false}, {0x8000, true, false}, {0x0001, false, true},
               {0x8001, true, true},   {0xFFFF, true, true},  {0x7FFE, false, false}};
  for (const Case& c : cases) {
    const platform::KeyReading r = AsyncKeyState::FromResult(static_cast<short>(c.result));
    EXPECT_EQ(r.down, c.down) << c.result;
    EXPECT_EQ(r.pressedSinceLastQuery, c.pressed) << c.result;
  }
}

void send(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  ASSERT_EQ(::SendInput(1, &in, sizeof in), 1u);
}

// Keys pressed on the (synthesised) keyboard, with no window of ours at all.
TEST(AsyncKeyState, SeesTheKeyboardAsAWhole) {
  AsyncKeyState keys;
  struct Key {
    ArrowKey key;
    WORD vk;
  } arrows[] = {{ArrowKey::Up, VK_UP}, {ArrowKey::Down, VK_DOWN}, {ArrowKey::Left, VK_LEFT}, {ArrowKey::Right, VK_RIGHT}};
  for (const Key& k : arrows) {
    SCOPED_TRACE(k.vk);
    keys.query(k.key);  // forget earlier presses
    send(k.vk, false);
    platform::KeyReading r = keys.query(k.key);
    EXPECT_TRUE(r.down);
    send(k.vk, true);
    r = keys.query(k.key);
    EXPECT_FALSE(r.down);
    EXPECT_TRUE(r.idle()) << "the press was reported by the query before";
    // Only this key: the others stay idle.
    for (const Key& other : arrows) {
      if (other.vk != k.vk) {
        EXPECT_FALSE(keys.query(other.key).down);
      }
    }
  }
}

struct HandlerCall {
  DWORD event;
  BOOL result = -1;
};

DWORD WINAPI callHandler(void* p) {
  auto* c = static_cast<HandlerCall*>(p);
  c->result = platform::ConsoleControlHandler(c->event);
  return 0;
}

// The handler is called directly: without a console window there is nobody to
// send it a Ctrl-C.
TEST(ConsoleControl, FirstInterruptIsTakenSecondEndsTheProgramAndCloseWaitsForTheProgram) {
  std::atomic<bool>* stop = platform::InstallConsoleControlHandler();
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(platform::InstallConsoleControlHandler(), stop) << "one flag";
  EXPECT_FALSE(stop->load());

  EXPECT_EQ(platform::ConsoleControlHandler(CTRL_C_EVENT), TRUE);
  EXPECT_TRUE(stop->load());
  EXPECT_EQ(platform::ConsoleControlHandler(CTRL_BREAK_EVENT), FALSE) << "the second one ends the program";

  // Closing the console: the handler returns only once the program is done.
  HandlerCall call{CTRL_CLOSE_EVENT};
  HANDLE thread = ::CreateThread(nullptr, 0, callHandler, &call, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(::WaitForSingleObject(thread, 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "returned before the program was done";
  platform::ConsoleControlDone();
  EXPECT_EQ(::WaitForSingleObject(thread, platform::kConsoleCloseWaitMs), WAIT_OBJECT_0);
  ::CloseHandle(thread);
  EXPECT_EQ(call.result, TRUE);
}

}  // namespace
