// Windows body of platform/standard_descriptors.h: a handle does not take the
// number of a closed standard one (and the C library keeps its descriptors 0
// to 2 for them), so a missing one is only reported.
#include "platform/standard_descriptors.h"

#include <windows.h>

namespace platform {

unsigned OpenMissingStandardDescriptors() {
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  unsigned closed = 0;
  for (unsigned i = 0; i < 3; ++i) {
    const HANDLE h = ::GetStdHandle(which[i]);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
      closed |= 1u << i;
      continue;
    }
    // A handle value inherited from a parent that closed it.
    ::SetLastError(NO_ERROR);
    if (::GetFileType(h) == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) closed |= 1u << i;
  }
  return closed;
}

}  // namespace platform
