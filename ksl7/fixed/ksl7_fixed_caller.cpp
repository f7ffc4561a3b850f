// Calls the 21 operations of ksl7.h on whichever ksl7.dll lies beside it, built and linked as
// scanlist.exe is, and checks at every call that the stack pointer is back where it was. A
// library of another calling convention than the header's leaves it moved by the arguments'
// bytes on 32-bit Windows; read in the caller's own frame, right around the call, the move
// shows before the frame's epilogue could put the pointer right again. The library's own log of
// the calls is compared with a table by the test script; this program prints each call with its
// result and ends with 1 on a moved pointer or a callback that did not come once.
#include <cstdint>
#include <cstdio>

#include "ksl7.h"

#if defined(__i386__)
#define READ_STACK_POINTER(out) asm volatile("movl %%esp, %0" : "=r"(out) : : "memory")
#else
#define READ_STACK_POINTER(out) asm volatile("movq %%rsp, %0" : "=r"(out) : : "memory")
#endif

// A macro, not a function: the pointer must be read in the frame that makes the call.
#define CHECKED(call)                          \
    do {                                       \
        std::uintptr_t before_;                \
        std::uintptr_t after_;                 \
        READ_STACK_POINTER(before_);           \
        const int result_ = (call);            \
        READ_STACK_POINTER(after_);            \
        note(#call, result_, before_, after_); \
    } while (0)

namespace {

int moved = 0;
int callbacks = 0;

void note(const char* call, int result, std::uintptr_t before, std::uintptr_t after) {
    if (before == after) {
        std::printf("%s = %d\n", call, result);
        return;
    }
    ++moved;
    std::printf("%s = %d: the stack pointer moved by %lld bytes\n", call, result,
                static_cast<long long>(after) - static_cast<long long>(before));
}

int KSL7_CALL onScanner() {
    ++callbacks;
    return 7;
}

}  // namespace

int main() {
    char text[40] = {};
    unsigned char id[9] = {};
    unsigned char packet[100] = {};
    unsigned char clock[6] = {};
    unsigned char newClock[6] = {5, 4, 3, 2, 1, 27};

    // Distinct argument values throughout, so an argument taken from the wrong slot shows.
    CHECKED(ksl7GetDllVersion(text, 20));
    CHECKED(ksl7Init(1));
    CHECKED(ksl7SetDebugMode(1));
    CHECKED(ksl7ReadData());
    CHECKED(ksl7GetDeviceId(id, 9));
    CHECKED(ksl7GetSwVersion(text, 9));
    CHECKED(ksl7GetProtocol());
    CHECKED(ksl7GetSystemStatus());
    CHECKED(ksl7GetASCIIMode());
    CHECKED(ksl7GetRTCMode());
    CHECKED(ksl7GetPacket(nullptr, 1, 0));
    CHECKED(ksl7GetPacket(packet, 1, 100));
    CHECKED(ksl7GetCodeType(packet[1], text, 39));
    CHECKED(ksl7TimeStamp2Str(packet + 8, text, 29));
    CHECKED(ksl7GetTime(clock));
    CHECKED(ksl7SetTime(newClock));
    CHECKED(ksl7EndExchange());
    CHECKED(ksl7StartPolling(onScanner));
    CHECKED(ksl7Rearm());
    CHECKED(ksl7ClearData());
    CHECKED(ksl7StopPolling());
    CHECKED(ksl7GetCTS());

    if (callbacks != 1) std::printf("the callback came %d times, not once\n", callbacks);
    return moved == 0 && callbacks == 1 ? 0 : 1;
}
