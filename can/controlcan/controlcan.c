/* libControlCAN.so without adapter support: every call reports failure. */
#include "controlcan.h"

/* The declaration in the header carries the export attribute, so the definition repeats only the
   calling convention. The void casts mark the parameters as unused on purpose, which avoids
   compiler warnings. */
uint32_t QOR_CAN_CALL VCI_OpenDevice(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved) {
  (void)deviceType; (void)deviceIndex; (void)reserved;
  return 0;
}

/* The CanFun destructor calls this through its bound pointer when ReceiveActive is 1 and ignores
   the result, so the 0 does not hold up teardown. */
uint32_t QOR_CAN_CALL VCI_CloseDevice(uint32_t deviceType, uint32_t deviceIndex) {
  (void)deviceType; (void)deviceIndex;
  return 0;
}

/* config is never dereferenced, so a null pointer gives the same 0 as a filled structure. */
uint32_t QOR_CAN_CALL VCI_InitCAN(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, const void* config) {
  (void)deviceType; (void)deviceIndex; (void)channel; (void)config;
  return 0;
}

/* boardInfo is not written: after a 0 the caller's buffer still holds whatever it held before. */
uint32_t QOR_CAN_CALL VCI_ReadBoardInfo(uint32_t deviceType, uint32_t deviceIndex, void* boardInfo) {
  (void)deviceType; (void)deviceIndex; (void)boardInfo;
  return 0;
}

uint32_t QOR_CAN_CALL VCI_ReadErrInfo(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, void* errorInfo) {
  (void)deviceType; (void)deviceIndex; (void)channel; (void)errorInfo;
  return 0;
}

uint32_t QOR_CAN_CALL VCI_ReadCANStatus(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, void* status) {
  (void)deviceType; (void)deviceIndex; (void)channel; (void)status;
  return 0;
}

/* value stays untouched whichever item is asked for, so the result must be checked before value is
   read. */
uint32_t QOR_CAN_CALL VCI_GetReference(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, uint32_t item,
                          void* value) {
  (void)deviceType; (void)deviceIndex; (void)channel; (void)item; (void)value;
  return 0;
}

/* Nothing is stored, so no later VCI_GetReference can hand the value back. */
uint32_t QOR_CAN_CALL VCI_SetReference(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, uint32_t item,
                          const void* value) {
  (void)deviceType; (void)deviceIndex; (void)channel; (void)item; (void)value;
  return 0;
}

/* A caller that takes the result as a count sees no frames waiting. */
uint32_t QOR_CAN_CALL VCI_GetReceiveNum(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel) {
  (void)deviceType; (void)deviceIndex; (void)channel;
  return 0;
}

uint32_t QOR_CAN_CALL VCI_ClearBuffer(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel) {
  (void)deviceType; (void)deviceIndex; (void)channel;
  return 0;
}

uint32_t QOR_CAN_CALL VCI_StartCAN(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel) {
  (void)deviceType; (void)deviceIndex; (void)channel;
  return 0;
}

uint32_t QOR_CAN_CALL VCI_ResetCAN(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel) {
  (void)deviceType; (void)deviceIndex; (void)channel;
  return 0;
}

/* frameCount has no effect: a request to send 10 frames returns 0 just as a request for none does. */
uint32_t QOR_CAN_CALL VCI_Transmit(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, const void* frames,
                      uint32_t frameCount) {
  (void)deviceType; (void)deviceIndex; (void)channel; (void)frames; (void)frameCount;
  return 0;
}

/* Returns at once whatever waitMs says, so a loop polling with a wait of 100 gets no pause from
   this call. */
uint32_t QOR_CAN_CALL VCI_Receive(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, void* frames,
                     uint32_t capacity, int32_t waitMs) {
  (void)deviceType; (void)deviceIndex; (void)channel; (void)frames; (void)capacity; (void)waitMs;
  return 0;
}

/* Has the same parameters as VCI_GetReference but is exported under its own name; CanFun looks up
   both, and removing this one would leave its pointer null. */
uint32_t QOR_CAN_CALL VCI_GetReference2(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, uint32_t item,
                           void* value) {
  (void)deviceType; (void)deviceIndex; (void)channel; (void)item; (void)value;
  return 0;
}

uint32_t QOR_CAN_CALL VCI_SetReference2(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel, uint32_t item,
                           const void* value) {
  (void)deviceType; (void)deviceIndex; (void)channel; (void)item; (void)value;
  return 0;
}

uint32_t QOR_CAN_CALL VCI_ResumeConfig(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel) {
  (void)deviceType; (void)deviceIndex; (void)channel;
  return 0;
}

uint32_t QOR_CAN_CALL VCI_ConnectDevice(uint32_t deviceType, uint32_t deviceIndex) {
  (void)deviceType; (void)deviceIndex;
  return 0;
}

/* Shares its parameter types with VCI_OpenDevice, so mixing up the two in a lookup would still
   compile. */
uint32_t QOR_CAN_CALL VCI_UsbDeviceReset(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved) {
  (void)deviceType; (void)deviceIndex; (void)reserved;
  return 0;
}
