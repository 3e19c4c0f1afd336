// The gauge's serial port on QSerialPort.
#pragma once
#include <QObject>
#include <QSerialPort>
#include <string>

#include "platform/serial.h"

namespace platform {

// Opens the device exclusively at 19200 baud, 8 data bits, no parity, 2 stop
// bits, no flow control, DTR and RTS off. Received bytes reach onReceive on the
// thread that owns the object (the GUI thread). When the device goes away (a
// read or resource error: unplugged, or the far end of a pty closed) the port
// is closed and onGone runs once. A write the port refuses reaches
// onWriteFailed; faultDetail() keeps the port's words for the last fault.
//
// The object must not be destroyed from inside onReceive or onGone.
class QtSerialPort : public QObject, public SerialPort {
  Q_OBJECT

 public:
  explicit QtSerialPort(QObject* parent = nullptr);
  ~QtSerialPort() override;

  // devicePath is a device node such as "/dev/ttyUSB0" or "/dev/pts/3". Any
  // port that is open is closed first.
  bool start(const std::string& devicePath, std::string* error) override;
  void stop() override;
  bool isOpen() const override;
  void write(const uint8_t* data, std::size_t count) override;
  std::size_t pendingOutput() const override;
  OpenFailure lastOpenFailure() const override { return failure_; }
  std::string faultDetail() const override { return fault_; }

 private:
  void handleReadyRead();
  void handleError(QSerialPort::SerialPortError error);

  QSerialPort port_;
  bool configuring_ = false;  // errors while setting up belong to start()
  bool goneReported_ = false;
  bool inWrite_ = false;
  OpenFailure failure_;
  std::string fault_;
};

// The group owning the device when that group may read and write it (the
// group a user can join to use it); empty otherwise.
std::string GrantingGroup(const std::string& path);

}  // namespace platform
