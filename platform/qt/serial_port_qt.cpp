#include "platform/qt/serial_port_qt.h"

#include <sys/ioctl.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr qint32 kBaudRate = 19200;

}  // namespace

std::string GrantingGroup(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return {};
  long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct group gr;
  struct group* result = nullptr;
  if (::getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &result) != 0 || !result) return {};
  return result->gr_name ? std::string(result->gr_name) : std::string();
}

QtSerialPort::QtSerialPort(QObject* parent) : QObject(parent) {
  connect(&port_, &QSerialPort::readyRead, this, &QtSerialPort::handleReadyRead);
  connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::handleError);
}

QtSerialPort::~QtSerialPort() {
  port_.disconnect(this);
  if (port_.isOpen()) port_.close();
}

bool QtSerialPort::start(const std::string& devicePath, std::string* error) {
  stop();
  goneReported_ = false;
  failure_ = {};
  fault_.clear();

  auto fail = [&](int err, const QString& detail) {
    if (port_.isOpen()) port_.close();
    port_.clearError();
    configuring_ = false;
    failure_.code = err;
    failure_.detail = detail.toStdString();
    if (err == EACCES || err == EPERM) failure_.group = GrantingGroup(devicePath);
    if (error) *error = "cannot open " + devicePath + ": " + (failure_.detail.empty() ? std::strerror(err) : failure_.detail);
    return false;
  };

  struct stat st;
  if (::stat(devicePath.c_str(), &st) != 0) return fail(errno, QString::fromLocal8Bit(std::strerror(errno)));

  configuring_ = true;
  port_.setPortName(QString::fromLocal8Bit(devicePath.c_str()));
  port_.setBaudRate(kBaudRate);
  port_.setDataBits(QSerialPort::Data8);
  port_.setParity(QSerialPort::NoParity);
  port_.setStopBits(QSerialPort::TwoStop);
  port_.setFlowControl(QSerialPort::NoFlowControl);
  if (!port_.open(QIODevice::ReadWrite)) {
    switch (port_.error()) {
      case QSerialPort::DeviceNotFoundError:
        return fail(ENOENT, port_.errorString());
      case QSerialPort::PermissionError:
        // Refused by the file's rights, or held by someone else (lock file or
        // exclusive mode).
        if (::access(devicePath.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
          return fail(EACCES, port_.errorString());
        return fail(EBUSY, port_.errorString());
      default:
        return fail(EIO, port_.errorString());
    }
  }
  // Some devices (pseudo-terminals among them) have no modem lines; the line
  // settings above are what matters, so a refusal here is not an error.
  port_.setDataTerminalReady(false);
  port_.setRequestToSend(false);
  port_.clear(QSerialPort::Input);
  port_.clearError();
  configuring_ = false;
  return true;
}

void QtSerialPort::stop() {
  if (port_.isOpen()) port_.close();
  port_.clearError();
}

bool QtSerialPort::isOpen() const { return port_.isOpen(); }

void QtSerialPort::write(const uint8_t* data, std::size_t count) {
  if (!port_.isOpen() || count == 0) return;
  // A refusal inside write() is said here once, not also by handleError.
  inWrite_ = true;
  const qint64 written = port_.write(reinterpret_cast<const char*>(data), static_cast<qint64>(count));
  inWrite_ = false;
  if (written != static_cast<qint64>(count)) {
    fault_ = port_.errorString().toStdString();
    port_.clearError();
    if (onWriteFailed) onWriteFailed(fault_);
  }
}

std::size_t QtSerialPort::pendingOutput() const {
  if (!port_.isOpen()) return 0;
  // Bytes still in Qt's buffer, plus those the driver holds that have not yet
  // gone out on the line.
  std::size_t pending = static_cast<std::size_t>(port_.bytesToWrite());
  int inDriver = 0;
  if (::ioctl(static_cast<int>(port_.handle()), TIOCOUTQ, &inDriver) == 0 && inDriver > 0) {
    pending += static_cast<std::size_t>(inDriver);
  }
  return pending;
}

void QtSerialPort::handleReadyRead() {
  const QByteArray bytes = port_.readAll();
  if (bytes.isEmpty() || !onReceive) return;
  onReceive(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
}

void QtSerialPort::handleError(QSerialPort::SerialPortError error) {
  if (configuring_ || error == QSerialPort::NoError) return;
  if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) {
    // The port stays as it is; a write that did not go out is said.
    const bool writeFailed = error == QSerialPort::WriteError && !inWrite_;
    if (writeFailed) fault_ = port_.errorString().toStdString();
    port_.clearError();
    if (writeFailed && onWriteFailed) onWriteFailed(fault_);
    return;
  }
  // Qt names a device that went away (a read that ends, a pty's other end
  // closed) only "Unknown error": then there are no words worth showing.
  fault_ = port_.errorString() == QStringLiteral("Unknown error") ? std::string() : port_.errorString().toStdString();
  if (port_.isOpen()) port_.close();
  port_.clearError();
  if (goneReported_) return;
  goneReported_ = true;
  if (onGone) onGone();
}

}  // namespace platform
