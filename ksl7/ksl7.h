/* Scanner access library: the interface scanpanel and scanlist see, and nothing else.
 *
 * Any shared library with these operations can be dropped in: on Linux one with the soname
 * libksl7.so.1, on Windows ksl7.dll, where the maker's own 32-bit DLL uses __stdcall for every
 * operation and for the callback (KSL7_CALL) and exports the plain names. Every result is a
 * signed 32-bit int; negative means failure unless an operation says otherwise. Buffers are the
 * caller's and go with their capacity in bytes; the library never writes past a capacity and
 * always ends text within it.
 *
 * Port numbers: 0 is COM1, 1 is COM2 and so on; -1 means that none was chosen. There is no close:
 *         a later ksl7Init drops the port held so far, also when the new one cannot be used
 *         (-1 included); after a failed ksl7Init no port is held.
 * Packet: byte 0 not interpreted, byte 1 code type, barcode data from byte 2, and, when the
 *         scanner stamps its packets (RTC mode 1), a 4-byte time stamp as the last 4 bytes.
 * Clock:  6 plain bytes (not BCD): seconds, minutes, hours 0-23, day, month, year 0-99.
 *
 * Failures: the stand-in's codes (ksl7_results.h) and the words the programs show for them
 *         (ksl7reason_Text, ksl7_reasons.h, the programs' own table):
 *         -1 no port is open            -2 the scanner did not answer   -3 a reply was garbled
 *         -4 the scanner refused        -5 a value the library refuses  -6 the port cannot be
 *         opened or set up              -7 the port has no such line    -8 the system could not
 *         read or write the port        -9 no scanner in the cradle     -10 no event loop to
 *         call back from                -11 (ksl7Init) the port is held by another program.
 *         Another library may use other codes; any negative value still means failure.
 *
 * Cut packets: ksl7GetPacket copies at most capacity bytes and returns the number copied, so a
 *         caller never reads past its buffer. ksl7GetPacket(NULL, index, 0) copies nothing and
 *         returns the packet's whole length (negative as for any read). A copy whose length is
 *         below the whole length was cut; a caller that erases the scanner after reading should
 *         ask whenever a copy filled its buffer. A library that predates this answers the
 *         question with a negative result or 0: then treat the packet as possibly cut.
 *
 * Automatic mode: ksl7StartPolling must be called from the thread's running event loop (an event
 *         handler; on Linux the thread's GLib main context, which Qt's event dispatcher runs).
 *         The callback then comes on that same thread, from that loop, between its other
 *         events: never on a thread of the library's own. Where no loop runs on the calling
 *         thread (a console program without one, Qt run without its GLib dispatcher, a call
 *         before the loop started), no callback could ever come: the start fails with -10 and
 *         nothing changes. Checking for a scanner never holds up the caller's loop, and a
 *         single lost answer of the cradle neither fires nor misses a callback.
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

/* 0: ready; anything else: failure */
KSL7_API int KSL7_CALL ksl7Init(int port);
KSL7_API int KSL7_CALL ksl7GetDllVersion(char* text, int capacity);
KSL7_API int KSL7_CALL ksl7SetDebugMode(int on);
/* packets read; negative: failed */
KSL7_API int KSL7_CALL ksl7ReadData(void);
/* copied; <= 0: none */
KSL7_API int KSL7_CALL ksl7GetPacket(unsigned char* packet, int index, int capacity);
/* bytes written; < 1 fails */
KSL7_API int KSL7_CALL ksl7GetDeviceId(unsigned char* id, int capacity);
/* > 0: text written */
KSL7_API int KSL7_CALL ksl7GetSwVersion(char* text, int capacity);
KSL7_API int KSL7_CALL ksl7GetProtocol(void);
KSL7_API int KSL7_CALL ksl7GetSystemStatus(void);
/* 1: barcode data is text */
KSL7_API int KSL7_CALL ksl7GetASCIIMode(void);
/* 1: packets carry a time stamp */
KSL7_API int KSL7_CALL ksl7GetRTCMode(void);
KSL7_API int KSL7_CALL ksl7GetCodeType(int codeType, char* name, int capacity);
KSL7_API int KSL7_CALL ksl7TimeStamp2Str(const unsigned char* stamp, char* text, int capacity);
KSL7_API int KSL7_CALL ksl7ClearData(void);
/* 6 bytes */
KSL7_API int KSL7_CALL ksl7GetTime(unsigned char* clock);
/* 6 bytes */
KSL7_API int KSL7_CALL ksl7SetTime(unsigned char* clock);
/* -10: no event loop runs on this thread */
KSL7_API int KSL7_CALL ksl7StartPolling(ksl7Callback callback);
KSL7_API int KSL7_CALL ksl7StopPolling(void);
/* negative: not available; 0 clear; > 0 set */
KSL7_API int KSL7_CALL ksl7GetCTS(void);
KSL7_API int KSL7_CALL ksl7EndExchange(void);
KSL7_API int KSL7_CALL ksl7Rearm(void);

#ifdef __cplusplus
}
#endif

#endif
