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
// read returns once it has the bytes it asked for, or after maxWaitMs with
// what came. The port asks for exactly what its input queue holds, which it
// gets at once, and for one byte when the queue is empty, which ends the wait
// the moment a byte comes. (An interval time-out would end a read only when
// the line goes quiet, which on a saturated line it never does: every read
// would then last its whole wait and the bytes arrive in bursts; and the
// "return at the first byte" combination of MAXDWORD values waits the whole
// time under Wine.) Writes give up after 100 ms plus 1 ms a byte, about twice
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
// overlapped: opened for overlapped I/O (FILE_FLAG_OVERLAPPED), so that one
// thread can wait for a read and write at the same time.
HANDLE OpenCommPort(const std::string& port, const COMMTIMEOUTS& timeouts, OpenFailure* failure,
                    CommOpenStage* stage, bool overlapped = false);

// An error of ReadFile, WriteFile or ClearCommError on an open port that
// means the device went away (unplugged): the CP210x driver and Windows' own
// serial drivers answer with one of these once the device is gone.
// Wine answers so (ERROR_NOT_READY) once the pseudo-terminal behind the port
// is gone.
bool IsDeviceGoneError(DWORD error);

// Adds the error flags ClearCommError reported (CE_OVERRUN, CE_FRAME, ...) to
// the counts, one per flag.
void CountLineErrors(DWORD flags, LineErrors* counts);

// "ReadFile: The device is not ready (Windows error 21)": a failed call and
// why, for what the user or the log sees.
std::string CallFailure(const char* call, DWORD error);

}  // namespace platform
