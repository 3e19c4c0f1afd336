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

#if defined(_WIN32)
/* Adapter libraries for Windows use the Windows API's calling convention
 * (stdcall on 32-bit x86) and export the plain names. */
#if defined(QOR_CONTROLCAN_BUILD)
#define QOR_CAN_EXPORT __declspec(dllexport)
#else
#define QOR_CAN_EXPORT
#endif
#define QOR_CAN_CALL __stdcall
#elif defined(__GNUC__)
#define QOR_CAN_EXPORT __attribute__((visibility("default")))
#define QOR_CAN_CALL
#else
#define QOR_CAN_EXPORT
#define QOR_CAN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* deviceType: adapter model; deviceIndex: which adapter of that model;
 * channel: CAN channel on the adapter. */
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_OpenDevice(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_CloseDevice(uint32_t deviceType, uint32_t deviceIndex);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_InitCAN(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                    const void* config);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_ReadBoardInfo(uint32_t deviceType, uint32_t deviceIndex, void* boardInfo);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_ReadErrInfo(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                        void* errorInfo);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_ReadCANStatus(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                          void* status);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_GetReference(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                         uint32_t item, void* value);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_SetReference(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                         uint32_t item, const void* value);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_GetReceiveNum(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_ClearBuffer(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_StartCAN(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_ResetCAN(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_Transmit(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                     const void* frames, uint32_t frameCount);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_Receive(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                    void* frames, uint32_t capacity, int32_t waitMs);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_GetReference2(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                          uint32_t item, void* value);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_SetReference2(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel,
                                          uint32_t item, const void* value);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_ResumeConfig(uint32_t deviceType, uint32_t deviceIndex, uint32_t channel);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_ConnectDevice(uint32_t deviceType, uint32_t deviceIndex);
QOR_CAN_EXPORT uint32_t QOR_CAN_CALL VCI_UsbDeviceReset(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved);

#ifdef __cplusplus
}
#endif

#endif /* QOR_CONTROLCAN_H */
