/* Exports only VCI_CloseDevice and records how it was called. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

static int closeCalls;
static uint32_t lastType, lastIndex;

EXPORT uint32_t VCI_CloseDevice(uint32_t deviceType, uint32_t deviceIndex) {
  ++closeCalls;
  lastType = deviceType;
  lastIndex = deviceIndex;
  return 1;
}

EXPORT int ProbeCloseCalls(void) { return closeCalls; }
EXPORT uint32_t ProbeLastType(void) { return lastType; }
EXPORT uint32_t ProbeLastIndex(void) { return lastIndex; }
