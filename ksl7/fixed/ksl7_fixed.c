/* A scanner library from another hand: it answers one fixed scanner from memory and writes every
 * call, its arguments and its result to standard error, one "ksl7: " line each. It shares no
 * header with the kit on purpose: its declarations are its own, as another vendor's would be, so
 * a caller built against ksl7.h that runs with it proves that header's names, argument lists and
 * calling convention (__stdcall on 32-bit Windows, where a .def file exports the plain names).
 * Built as libksl7.so.1 on Linux and ksl7.dll on Windows, each in a folder of its own. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32) && !defined(_WIN64)
#define FIXED_CALL __stdcall
#else
#define FIXED_CALL
#endif
/* A deliberately wrong build for the Windows caller's check: the C convention, where the caller
   and not the library takes the arguments off the stack. */
#ifdef FIXED_WRONG_CONVENTION
#undef FIXED_CALL
#define FIXED_CALL __cdecl
#endif

typedef int(FIXED_CALL* FixedCallback)(void);

/* Windows exports the operations through ksl7_fixed.def; elsewhere every global is exported. */
#define FIXED_OP(name, ...) int FIXED_CALL name(__VA_ARGS__)

FIXED_OP(ksl7Init, int port);
FIXED_OP(ksl7GetDllVersion, char* text, int capacity);
FIXED_OP(ksl7SetDebugMode, int on);
FIXED_OP(ksl7ReadData, void);
FIXED_OP(ksl7GetPacket, unsigned char* packet, int index, int capacity);
FIXED_OP(ksl7GetDeviceId, unsigned char* id, int capacity);
FIXED_OP(ksl7GetSwVersion, char* text, int capacity);
FIXED_OP(ksl7GetProtocol, void);
FIXED_OP(ksl7GetSystemStatus, void);
FIXED_OP(ksl7GetASCIIMode, void);
FIXED_OP(ksl7GetRTCMode, void);
FIXED_OP(ksl7GetCodeType, int codeType, char* name, int capacity);
FIXED_OP(ksl7TimeStamp2Str, const unsigned char* stamp, char* text, int capacity);
FIXED_OP(ksl7ClearData, void);
FIXED_OP(ksl7GetTime, unsigned char* clock);
FIXED_OP(ksl7SetTime, unsigned char* clock);
FIXED_OP(ksl7StartPolling, FixedCallback callback);
FIXED_OP(ksl7StopPolling, void);
FIXED_OP(ksl7GetCTS, void);
FIXED_OP(ksl7EndExchange, void);
FIXED_OP(ksl7Rearm, void);

/* The scanner: identity, modes, clock and four stamped packets (byte 0 unused, byte 1 the code
   type, data, then the stamp: year of the century, month, day, hour). The third one's data holds
   a zero byte; the fourth, a 2D code of 80 bytes, is longer than the 63 bytes a reader once
   asked for, so only a caller that asks for the whole length gets its stamp. */
static const unsigned char kDeviceId[] = {0x4b, 0x53, 0x07, 0x29};
static const char kDllVersion[] = "fixed 7.29";
static const char kSwVersion[] = "FX-2.04";
static const unsigned char kClock[6] = {15, 30, 10, 17, 12, 26};
static const unsigned char kPacket1[] = {0x00, 0x03, '4', '0', '0', '6', '3', '8', '1', '3',
                                         '3',  '3',  '9', '3', '1', 26,  12,  17,  10};
static const unsigned char kPacket2[] = {0x00, 0x0b, 'K', 'I', 'T', '-', '2', '9', 26, 12, 17, 11};
static const unsigned char kPacket3[] = {0x00, 0x01, 'A', '1', 0x00, 'B', 26, 12, 18, 9};
static const unsigned char kPacket4[] =
    "\x00\x1c"
    "KIT29:012345678901234567890123456789012345678901234567890"
    "123456789ABCDEFGH"
    "\x1a\x0c\x13\x08";
static const struct {
    const unsigned char* bytes;
    int length;
} kPackets[] = {
    {kPacket1, (int)sizeof kPacket1},
    {kPacket2, (int)sizeof kPacket2},
    {kPacket3, (int)sizeof kPacket3},
    {kPacket4, (int)sizeof kPacket4 - 1}, /* without the literal's ending zero */
};
static const int kPacketCount = (int)(sizeof kPackets / sizeof kPackets[0]);

static int heldPort = -1;

/* Text for a pointer argument: only whether it is there. */
static const char* given(const void* pointer) {
    return pointer ? "buf" : "NULL";
}

/* Copies text into a caller's buffer of the given capacity, always ended within it; the result
   is the length written, or -1 when no byte fits. */
static int putText(char* out, int capacity, const char* text) {
    if (!out || capacity < 1) return -1;
    size_t length = strlen(text);
    if (length > (size_t)capacity - 1) length = (size_t)capacity - 1;
    memcpy(out, text, length);
    out[length] = '\0';
    return (int)length;
}

FIXED_OP(ksl7Init, int port) {
    heldPort = port >= 0 ? port : -1;
    int result = port >= 0 ? 0 : -1;
    fprintf(stderr, "ksl7: ksl7Init(%d) = %d\n", port, result);
    return result;
}

FIXED_OP(ksl7GetDllVersion, char* text, int capacity) {
    int result = putText(text, capacity, kDllVersion);
    fprintf(stderr, "ksl7: ksl7GetDllVersion(%s, %d) = %d\n", given(text), capacity, result);
    return result;
}

FIXED_OP(ksl7SetDebugMode, int on) {
    fprintf(stderr, "ksl7: ksl7SetDebugMode(%d) = %d\n", on, on);
    return on;
}

/* Every query of the scanner needs a port; without one it fails as a read would. */
static int portOr(int answer) {
    return heldPort >= 0 ? answer : -2;
}

FIXED_OP(ksl7ReadData, void) {
    int result = portOr(kPacketCount);
    fprintf(stderr, "ksl7: ksl7ReadData() = %d\n", result);
    return result;
}

/* (NULL, index, 0) asks for the packet's whole length; otherwise at most capacity bytes are
   copied and their number returned. */
FIXED_OP(ksl7GetPacket, unsigned char* packet, int index, int capacity) {
    int result = -1;
    if (heldPort >= 0 && index >= 0 && index < kPacketCount) {
        int length = kPackets[index].length;
        if (!packet && capacity == 0) {
            result = length;
        } else if (packet && capacity >= 0) {
            result = length < capacity ? length : capacity;
            memcpy(packet, kPackets[index].bytes, (size_t)result);
        }
    }
    fprintf(stderr, "ksl7: ksl7GetPacket(%s, %d, %d) = %d\n", given(packet), index, capacity,
            result);
    return result;
}

FIXED_OP(ksl7GetDeviceId, unsigned char* id, int capacity) {
    int result = -1;
    if (heldPort >= 0 && id && capacity >= 1) {
        result = capacity < (int)sizeof kDeviceId ? capacity : (int)sizeof kDeviceId;
        memcpy(id, kDeviceId, (size_t)result);
    }
    fprintf(stderr, "ksl7: ksl7GetDeviceId(%s, %d) = %d\n", given(id), capacity, result);
    return result;
}

FIXED_OP(ksl7GetSwVersion, char* text, int capacity) {
    int result = portOr(putText(text, capacity, kSwVersion));
    fprintf(stderr, "ksl7: ksl7GetSwVersion(%s, %d) = %d\n", given(text), capacity, result);
    return result;
}

FIXED_OP(ksl7GetProtocol, void) {
    int result = portOr(0x17);
    fprintf(stderr, "ksl7: ksl7GetProtocol() = %d\n", result);
    return result;
}

FIXED_OP(ksl7GetSystemStatus, void) {
    int result = portOr(0x40);
    fprintf(stderr, "ksl7: ksl7GetSystemStatus() = %d\n", result);
    return result;
}

FIXED_OP(ksl7GetASCIIMode, void) {
    int result = portOr(1);
    fprintf(stderr, "ksl7: ksl7GetASCIIMode() = %d\n", result);
    return result;
}

FIXED_OP(ksl7GetRTCMode, void) {
    int result = portOr(1);
    fprintf(stderr, "ksl7: ksl7GetRTCMode() = %d\n", result);
    return result;
}

static const char* codeTypeName(int codeType) {
    switch (codeType) {
        case 0x01:
            return "Code 39";
        case 0x03:
            return "EAN-13";
        case 0x0b:
            return "Code 128";
        case 0x1c:
            return "PDF417";
        default:
            return "Unknown";
    }
}

FIXED_OP(ksl7GetCodeType, int codeType, char* name, int capacity) {
    int result = putText(name, capacity, codeTypeName(codeType));
    fprintf(stderr, "ksl7: ksl7GetCodeType(%d, %s, %d) = %d\n", codeType, given(name), capacity,
            result);
    return result;
}

FIXED_OP(ksl7TimeStamp2Str, const unsigned char* stamp, char* text, int capacity) {
    int result = -1;
    if (stamp) {
        char formatted[32];
        snprintf(formatted, sizeof formatted, "20%02u-%02u-%02u %02u:00", stamp[0] % 100u,
                 stamp[1] % 100u, stamp[2] % 100u, stamp[3] % 100u);
        result = putText(text, capacity, formatted);
        fprintf(stderr, "ksl7: ksl7TimeStamp2Str([%02X %02X %02X %02X], %s, %d) = %d\n", stamp[0],
                stamp[1], stamp[2], stamp[3], given(text), capacity, result);
    } else {
        fprintf(stderr, "ksl7: ksl7TimeStamp2Str(NULL, %s, %d) = %d\n", given(text), capacity,
                result);
    }
    return result;
}

/* The scanner is fixed: erasing is answered but changes nothing. */
FIXED_OP(ksl7ClearData, void) {
    int result = portOr(0);
    fprintf(stderr, "ksl7: ksl7ClearData() = %d\n", result);
    return result;
}

FIXED_OP(ksl7GetTime, unsigned char* clock) {
    int result = clock ? portOr(0) : -1;
    if (result == 0) memcpy(clock, kClock, sizeof kClock);
    fprintf(stderr, "ksl7: ksl7GetTime(%s) = %d\n", given(clock), result);
    return result;
}

FIXED_OP(ksl7SetTime, unsigned char* clock) {
    int result = clock ? portOr(0) : -1;
    if (clock)
        fprintf(stderr, "ksl7: ksl7SetTime([%u %u %u %u %u %u]) = %d\n", clock[0], clock[1],
                clock[2], clock[3], clock[4], clock[5], result);
    else
        fprintf(stderr, "ksl7: ksl7SetTime(NULL) = %d\n", result);
    return result;
}

/* A scanner is docked at once: the callback comes before the start returns. */
FIXED_OP(ksl7StartPolling, FixedCallback callback) {
    int result = callback ? portOr(0) : -1;
    fprintf(stderr, "ksl7: ksl7StartPolling(%s) = %d\n", callback ? "callback" : "NULL", result);
    if (result == 0) {
        int answer = callback();
        fprintf(stderr, "ksl7: callback() = %d\n", answer);
    }
    return result;
}

FIXED_OP(ksl7StopPolling, void) {
    fprintf(stderr, "ksl7: ksl7StopPolling() = 0\n");
    return 0;
}

FIXED_OP(ksl7GetCTS, void) {
    int result = portOr(1);
    fprintf(stderr, "ksl7: ksl7GetCTS() = %d\n", result);
    return result;
}

FIXED_OP(ksl7EndExchange, void) {
    int result = portOr(0);
    fprintf(stderr, "ksl7: ksl7EndExchange() = %d\n", result);
    return result;
}

FIXED_OP(ksl7Rearm, void) {
    int result = portOr(0);
    fprintf(stderr, "ksl7: ksl7Rearm() = %d\n", result);
    return result;
}
