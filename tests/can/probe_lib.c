/* Exports only VCI_CloseDevice and records how it was called. */
#include <stdint.h>

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#define CAN_CALL __stdcall /* as the adapter libraries' entry points */
#else
#define EXPORT __attribute__((visibility("default")))
#define CAN_CALL
#endif

static int closeCalls;
static uint32_t lastType, lastIndex;

EXPORT uint32_t CAN_CALL VCI_CloseDevice(uint32_t deviceType, uint32_t deviceIndex) {
  ++closeCalls;
  lastType = deviceType;
  lastIndex = deviceIndex;
  return 1;
}

EXPORT int ProbeCloseCalls(void) { return closeCalls; }
EXPORT uint32_t ProbeLastType(void) { return lastType; }
EXPORT uint32_t ProbeLastIndex(void) { return lastIndex; }
