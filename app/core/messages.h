// Messages the window shows beyond its fixed texts, in both interface
// languages: a port that cannot be opened, a log or record file that cannot be
// read or written, blocks an update could not verify, a firmware file's
// checksum field, exported files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/serial.h"

namespace app {

// The system's reason for an errno value, in the interface language.
std::string ReasonText(int errnoValue, uint8_t language);

// A serial device that could not be opened: not present, refused (naming the
// group that may use it), held by another program, or the system's reason.
std::string SerialOpenMessage(const std::string& path, const platform::OpenFailure& failure, uint8_t language);

// The log file exists but cannot be read at start-up (it is left untouched).
std::string LogReadMessage(const std::string& path, int errnoValue, uint8_t language);
// The record file cannot be written at start-up: runs keep their lines
// until it can.
std::string LogNotWritableMessage(const std::string& path, int errnoValue, uint8_t language);
// Closing while a firmware update runs: cancel it (between two blocks) and close?
std::string CancelUpdateQuestion(uint8_t language);
// Closing while lines wait for the record file: Yes saves them to another
// file, No closes without them, Cancel stays.
std::string HeldLinesQuestion(const std::string& path, std::size_t held, std::size_t dropped, uint8_t language);
// The serial port's state beside the connection: why it was lost (the
// system's words with their code), and the line's errors since it was opened
// (bytes lost or garbled on the way in: a fault of the cable or the device,
// not an unplug). Empty when there is nothing to say.
std::string PortStatusText(bool lost, const std::string& detail, const platform::LineErrors& errors, uint8_t language);
// A chosen record file or an export that cannot be written.
std::string FileWriteMessage(const std::string& path, int errnoValue, uint8_t language);
// An update that ended with blocks left unverified.
std::string BlocksGivenUpMessage(uint32_t blocks, uint8_t language);
// A firmware file whose header checksum field is not 0 (the update goes on).
std::string ChecksumFieldMessage(uint32_t field, uint8_t language);

// A CP210x bridge is plugged in but the system has no driver for it, so it
// offers no port.
std::string BridgeNeedsDriverMessage(uint8_t language);

// Bytes for the serial port did not go out (the system's words and code in
// detail): the packet counts as failed.
std::string PortWriteFailedMessage(const std::string& detail, uint8_t language);

}  // namespace app
