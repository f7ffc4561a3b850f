/* Scanner access library: the interface scanpanel and scanlist see, and nothing else.
 *
 * Any shared library libksl7.so with these operations can be dropped in. Every result is a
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

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*ksl7Callback)(void);

int ksl7Init(int port); /* 0: ready; anything else: failure */
int ksl7GetDllVersion(char* text, int capacity);
int ksl7SetDebugMode(int on);
int ksl7ReadData(void); /* packets read; negative: failed */
int ksl7GetPacket(unsigned char* packet, int index, int capacity); /* copied; <= 0: none */
int ksl7GetDeviceId(unsigned char* id, int capacity);              /* bytes written; < 1 fails */
int ksl7GetSwVersion(char* text, int capacity);                    /* > 0: text written */
int ksl7GetProtocol(void);
int ksl7GetSystemStatus(void);
int ksl7GetASCIIMode(void); /* 1: barcode data is text */
int ksl7GetRTCMode(void);   /* 1: packets carry a time stamp */
int ksl7GetCodeType(int codeType, char* name, int capacity);
int ksl7TimeStamp2Str(const unsigned char* stamp, char* text, int capacity);
int ksl7ClearData(void);
int ksl7GetTime(unsigned char* clock);       /* 6 bytes */
int ksl7SetTime(unsigned char* clock);       /* 6 bytes */
int ksl7StartPolling(ksl7Callback callback); /* -10: no event loop runs on this thread */
int ksl7StopPolling(void);
int ksl7GetCTS(void); /* negative: not available; 0 clear; > 0 set */
int ksl7EndExchange(void);
int ksl7Rearm(void);

#ifdef __cplusplus
}
#endif

#endif
