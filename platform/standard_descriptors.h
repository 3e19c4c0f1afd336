// Standard input, output and error of a program started with one of them
// closed (`>&-`, or by a careless parent).
#pragma once

namespace platform {

// Makes every closed one of standard input, output and error harmless and
// returns a bit mask of those that were closed (bit n for descriptor n: 0
// input, 1 output, 2 error). Call it first in main(), before anything is
// opened.
//
// On POSIX systems /dev/null is opened onto every closed descriptor 0, 1 and
// 2, so that no file or device opened later takes its number: a serial port
// opened as descriptor 1 would receive whatever the program writes to its
// standard output. On Windows handles have no such numbers; a standard handle
// that is missing (none, or an invalid one) is only reported.
unsigned OpenMissingStandardDescriptors();

}  // namespace platform
