/* Scanner access library: the interface scanpanel and scanlist see, and nothing else.
 *
 * Any shared library with these operations can be dropped in: libksl7.so on Linux, ksl7.dll on
 * Windows, where the maker's own 32-bit DLL uses __stdcall for every operation and for the
 * callback (KSL7_CALL) and exports the plain names. Every result is a
 * signed 32-bit int; negative means failure unless an operation says otherwise. Buffers are the
 * caller's and go with their capacity in bytes; the library never writes past a capacity and
 * always ends text within it.
 *
 * Port numbers: 0 is COM1, 1 is COM2 and so on; -1 means that none was chosen.
 * Packet: byte 0 not interpreted, byte 1 code type, barcode data from byte 2, and, when the
 *         scanner stamps its packets (RTC mode 1), a 4-byte time stamp as the last 4 bytes.
 * Clock:  6 plain bytes (not BCD): seconds, minutes, hours 0-23, day, month, year 0-99.
 */
#ifndef KSL7_H
#define KSL7_H

/* KSL7_CALL: the calling convention of every operation and of the callback. KSL7_API: how an
   operation crosses the library's edge (exported when building it, imported otherwise). */
#if defined(_WIN32) && !defined(_WIN64)
#define KSL7_CALL __stdcall
#else
#define KSL7_CALL
#endif
#if defined(_WIN32) && defined(KSL7_BUILDING)
#define KSL7_API __declspec(dllexport)
#elif defined(_WIN32)
#define KSL7_API __declspec(dllimport)
#else
#define KSL7_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int(KSL7_CALL* ksl7Callback)(void);

KSL7_API int KSL7_CALL ksl7Init(int port); /* 0: ready; anything else: failure */
KSL7_API int KSL7_CALL ksl7GetDllVersion(char* text, int capacity);
KSL7_API int KSL7_CALL ksl7SetDebugMode(int on);
KSL7_API int KSL7_CALL ksl7ReadData(void); /* packets read; negative: failed */
/* length; <= 0: none */
KSL7_API int KSL7_CALL ksl7GetPacket(unsigned char* packet, int index, int capacity);
/* bytes written; < 1 fails */
KSL7_API int KSL7_CALL ksl7GetDeviceId(unsigned char* id, int capacity);
/* > 0: text written */
KSL7_API int KSL7_CALL ksl7GetSwVersion(char* text, int capacity);
KSL7_API int KSL7_CALL ksl7GetProtocol(void);
KSL7_API int KSL7_CALL ksl7GetSystemStatus(void);
KSL7_API int KSL7_CALL ksl7GetASCIIMode(void); /* 1: barcode data is text */
KSL7_API int KSL7_CALL ksl7GetRTCMode(void);   /* 1: packets carry a time stamp */
KSL7_API int KSL7_CALL ksl7GetCodeType(int codeType, char* name, int capacity);
KSL7_API int KSL7_CALL ksl7TimeStamp2Str(const unsigned char* stamp, char* text, int capacity);
KSL7_API int KSL7_CALL ksl7ClearData(void);
KSL7_API int KSL7_CALL ksl7GetTime(unsigned char* clock); /* 6 bytes */
KSL7_API int KSL7_CALL ksl7SetTime(unsigned char* clock); /* 6 bytes */
KSL7_API int KSL7_CALL ksl7StartPolling(ksl7Callback callback);
KSL7_API int KSL7_CALL ksl7StopPolling(void);
KSL7_API int KSL7_CALL ksl7GetCTS(void); /* negative: not available; 0 clear; > 0 set */
KSL7_API int KSL7_CALL ksl7EndExchange(void);
KSL7_API int KSL7_CALL ksl7Rearm(void);

#ifdef __cplusplus
}
#endif

#endif
