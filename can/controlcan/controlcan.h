/* Interface of the project's own USB-CAN adapter library, libControlCAN.so.
 *
 * The program binds these entry points by name when it starts and calls none
 * of them. This build of the library drives no adapter: every function
 * reports failure (returns 0). A library for real hardware can replace the
 * file beside the program as long as it exports the same names.
 *
 * All functions return 1 on success and 0 on failure. Device structures are
 * passed as opaque pointers whose layout belongs to the adapter's library. */
#ifndef QOR_CONTROLCAN_H
#define QOR_CONTROLCAN_H

#include <stdint.h>

#if defined(__GNUC__)
#define QOR_CAN_EXPORT __attribute__((visibility("default")))
#else
#define QOR_CAN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* deviceType: adapter model; deviceIndex: which adapter of that model;
 * channel: CAN channel on the adapter. */
QOR_CAN_EXPORT uint32_t VCI_OpenDevice(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved);
QOR_CAN_EXPORT uint32_t VCI_CloseDevice(uint32_t deviceType, uint32_t deviceIndex);
QOR_CAN_EXPORT uint32_t VCI_InitCAN(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                    const void* config);
QOR_CAN_EXPORT uint32_t VCI_ReadBoardInfo(uint32_t deviceType, uint32_t deviceIndex, void* boardInfo);
QOR_CAN_EXPORT uint32_t VCI_ReadErrInfo(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                        void* errorInfo);
QOR_CAN_EXPORT uint32_t VCI_ReadCANStatus(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                          void* status);
QOR_CAN_EXPORT uint32_t VCI_GetReference(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                         uint32_t item, void* value);
QOR_CAN_EXPORT uint32_t VCI_SetReference(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                         uint32_t item, const void* value);
QOR_CAN_EXPORT uint32_t VCI_GetReceiveNum(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel);
QOR_CAN_EXPORT uint32_t VCI_ClearBuffer(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel);
QOR_CAN_EXPORT uint32_t VCI_StartCAN(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel);
QOR_CAN_EXPORT uint32_t VCI_ResetCAN(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel);
QOR_CAN_EXPORT uint32_t VCI_Transmit(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                     const void* frames, uint32_t frameCount);
QOR_CAN_EXPORT uint32_t VCI_Receive(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                    void* frames, uint32_t capacity, int32_t waitMs);
QOR_CAN_EXPORT uint32_t VCI_GetReference2(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                          uint32_t item, void* value);
QOR_CAN_EXPORT uint32_t VCI_SetReference2(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                          uint32_t item, const void* value);
QOR_CAN_EXPORT uint32_t VCI_ResumeConfig(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel);
QOR_CAN_EXPORT uint32_t VCI_ConnectDevice(uint32_t deviceType, uint32_t deviceIndex);
QOR_CAN_EXPORT uint32_t VCI_UsbDeviceReset(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved);

#ifdef __cplusplus
}
#endif

#endif /* QOR_CONTROLCAN_H */
