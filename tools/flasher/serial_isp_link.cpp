#include "tools/flasher/serial_isp_link.h"

namespace flasher {

SerialIspLink::SerialIspLink(platform::PolledSerialPort& port, platform::Clock& clock) : port_(port), clock_(clock) {
  port_.onReceive = [this](const uint8_t* data, std::size_t n) {
    receiver_.receive(data, n);
    received_ = true;
  };
  handlers_.onPacket = [this](const uint8_t* packet, std::size_t collected) {
    if (auto text = protocol_.handlePacket(packet, collected, clock_.now())) log(*text);
  };
  lastTimer_ = clock_.millis();
}

bool SerialIspLink::send(const uint8_t* data, std::size_t n) {
  // Like the window's sender: a port that is not open takes nothing and the
  // send still counts as done; the missing replies tell the rest.
  if (port_.isOpen()) port_.write(data, n);
  return true;
}

void SerialIspLink::pumpOnce() { receiver_.pump(handlers_); }

void SerialIspLink::waitForAck(uint16_t mask, uint32_t timeoutMs) {
  link::WaitForAck(mask, timeoutMs, protocol_.ackFlags, clock_, *this, [this] { pumpOnce(); });
}

void SerialIspLink::processEvents(int maxWaitMs) {
  received_ = false;
  port_.poll(maxWaitMs);
  const uint32_t now = clock_.millis();
  if (now - lastTimer_ >= kTimerMs) {
    lastTimer_ = now;
    receiver_.tickPacketTimeout();
    pumpOnce();
  } else if (received_) {
    pumpOnce();  // a reply is handled as soon as it is in, not at the next tick
  }
  if (onEvents) onEvents();
}

void SerialIspLink::log(const std::string& line) {
  if (onLog) onLog(line);
}
void SerialIspLink::message(const std::string& text) {
  if (onMessage) onMessage(text);
}
void SerialIspLink::progress(const firmware::IspProgress& p) {
  if (onProgress) onProgress(p);
}

}  // namespace flasher
