// Descriptors 0, 1 and 2 of a program started with one of them closed
// (`>&-`, or by a careless parent).
#pragma once

namespace platform {

// Opens /dev/null onto every one of descriptors 0, 1 and 2 that is closed, so
// that no file or device opened later takes its number: a serial port opened
// as descriptor 1 would receive whatever the program writes to its standard
// output. Call it first in main(), before anything is opened. Returns a bit
// mask of the descriptors that were closed (bit n for descriptor n).
unsigned OpenMissingStandardDescriptors();

}  // namespace platform
