// The COM port at the level of Windows' own calls, shared by the window's
// serial port and the command-line tools' one: names, opening with the
// gauge's line settings, and what an error code means.
#pragma once
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/serial.h"

namespace platform {

// "COM5" and "\\.\COM5" both name \\.\COM5 (the form every COM number
// needs past COM9); any other path is taken as it is.
std::wstring ComDevicePath(const std::string& port);
// The COM number of "COMn" or "\\.\COMn" (any letter case); 0 for other names.
int ComNumber(const std::string& port);
// An open failure from a Windows error code: ENOENT for a port that is not
// there, EBUSY for one that another program holds, EACCES or EIO otherwise.
OpenFailure OpenFailureFor(DWORD error);

// Read and write time-outs for a port that is read in a poll loop.
// Reads: maxWaitMs == 0 returns at once with what has arrived; otherwise a
// read waits up to maxWaitMs for the first byte and then returns once the line
// has been quiet for 5 ms (what Wine honours on a pseudo-terminal too; the
// "return at the first byte" combination of MAXDWORD values waits there for
// the whole time). Writes give up after 100 ms plus 1 ms a byte, about twice
// the line's time at 19200 baud 8N2.
COMMTIMEOUTS PolledTimeouts(DWORD maxWaitMs);

// Why OpenCommPort() failed.
enum class CommOpenStage { Open, Setup };

// Opens the port for exclusive reading and writing at 19200 baud, 8 data
// bits, no parity, 2 stop bits, no flow control, DTR and RTS off, with the
// given time-outs, and discards whatever was pending. On failure returns
// INVALID_HANDLE_VALUE with the reason in *failure and the step that failed
// in *stage: Open (CreateFileW refused) or Setup (the device took none of the
// line settings: no serial port).
HANDLE OpenCommPort(const std::string& port, const COMMTIMEOUTS& timeouts, OpenFailure* failure,
                    CommOpenStage* stage);

// An error of ReadFile, WriteFile or ClearCommError on an open port that
// means the device went away (unplugged): the CP210x driver and Windows' own
// serial drivers answer with one of these once the device is gone.
bool IsDeviceGoneError(DWORD error);

}  // namespace platform
