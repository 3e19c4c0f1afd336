// The update's link to the target over a serial port: the packet protocol's
// receive side and acknowledgement wait, driven by the port's poll() as its event loop.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "firmware/isp.h"
#include "link/packet.h"
#include "link/receiver.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/polled_serial.h"

namespace flasher {

class SerialIspLink : public firmware::IspLink, public platform::EventPump {
 public:
  // Interval of the receive timer: packet time-out tick and receive pump.
  static constexpr uint32_t kTimerMs = 10;

  SerialIspLink(platform::PolledSerialPort& port, platform::Clock& clock);

  // firmware::IspLink
  void clearAcks() override { protocol_.ackFlags = 0; }
  bool send(const uint8_t* data, std::size_t n) override;
  void waitForAck(uint16_t mask, uint32_t timeoutMs) override;
  bool ackSet(int bit) const override { return (protocol_.ackFlags >> bit) & 1u; }
  const uint8_t* readBack() const override { return protocol_.readBack.data(); }
  int32_t readBackLength() const override { return protocol_.readBackLength; }
  uint32_t millis() override { return clock_.millis(); }
  // Also platform::EventPump: waits on the port, then runs the receive timer.
  void processEvents(int maxWaitMs) override;
  std::size_t pendingOutput() const override { return port_.pendingOutput(); }
  void log(const std::string& line) override;
  void message(const std::string& text) override;
  void progress(const firmware::IspProgress& p) override;

  // Where the link's texts go.
  std::function<void(const std::string&)> onLog;      // progress lines and device texts
  std::function<void(const std::string&)> onMessage;  // texts the procedure shows
  std::function<void(const firmware::IspProgress&)> onProgress;
  // Runs after every pass of processEvents (e.g. to pass on a Ctrl-C).
  std::function<void()> onEvents;


 private:
  void pumpOnce();

  platform::PolledSerialPort& port_;
  platform::Clock& clock_;
  link::Receiver receiver_;
  link::PacketProtocol protocol_;
  link::Receiver::Handlers handlers_;
  uint32_t lastTimer_ = 0;
  bool received_ = false;
};

}  // namespace flasher
