/* A replacement scanner library for the package check: built against the installed ksl7.h and
 * dropped in by file name (libksl7.so.1) on LD_LIBRARY_PATH, it must take the installed library's
 * place in scanlist. It knows no scanner: every port opens and holds no barcodes. */
#include <stdio.h>

#include <ksl7.h>

int ksl7Init(int port) {
    return port >= 0 ? 0 : -1;
}
int ksl7GetDllVersion(char* text, int capacity) {
    return capacity > 0 ? snprintf(text, (size_t)capacity, "drop-in") : -1;
}
int ksl7SetDebugMode(int on) {
    return on;
}
int ksl7ReadData(void) {
    return 0;
}
int ksl7GetPacket(unsigned char* packet, int index, int capacity) {
    (void)packet, (void)index, (void)capacity;
    return 0;
}
int ksl7GetDeviceId(unsigned char* id, int capacity) {
    if (capacity < 1) return -1;
    id[0] = 0x7e;
    return 1;
}
int ksl7GetSwVersion(char* text, int capacity) {
    return capacity > 0 ? snprintf(text, (size_t)capacity, "none") : -1;
}
int ksl7GetProtocol(void) {
    return 0;
}
int ksl7GetSystemStatus(void) {
    return 0;
}
int ksl7GetASCIIMode(void) {
    return 1;
}
int ksl7GetRTCMode(void) {
    return 0;
}
int ksl7GetCodeType(int codeType, char* name, int capacity) {
    return capacity > 0 ? snprintf(name, (size_t)capacity, "type %d", codeType) : -1;
}
int ksl7TimeStamp2Str(const unsigned char* stamp, char* text, int capacity) {
    (void)stamp;
    return capacity > 0 ? snprintf(text, (size_t)capacity, "-") : -1;
}
int ksl7ClearData(void) {
    return 0;
}
int ksl7GetTime(unsigned char* clock) {
    for (int i = 0; i < 6; ++i) clock[i] = 0;
    return 0;
}
int ksl7SetTime(unsigned char* clock) {
    return clock ? 0 : -1;
}
int ksl7StartPolling(ksl7Callback callback) {
    return callback ? 0 : -1;
}
int ksl7StopPolling(void) {
    return 0;
}
int ksl7GetCTS(void) {
    return -1;
}
int ksl7EndExchange(void) {
    return 0;
}
int ksl7Rearm(void) {
    return 0;
}
