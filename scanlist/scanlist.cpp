// scanlist: reads a docked scanner once on COM2 and prints what it holds, then waits for Enter.
// The texts, their order and the missing newlines after the error messages are the program's
// fixed output; see the notes below for what it does with answers the library should not give.
#include <cstdio>
#include <cstring>

#include "ksl7.h"
#include "port_access.h"

namespace {

constexpr int kPort = 1;  // COM2
constexpr int kPacketCapacity = 63;
constexpr int kStampCapacity = 30;
constexpr int kVersionCapacity = 16;
constexpr int kIdCapacity = 8;
constexpr int kSwCapacity = 9;
constexpr int kNameCapacity = 30;

// Appends at most count bytes of src to the text in dst, stopping at a zero byte, and never
// past dst's capacity.
void appendText(char* dst, std::size_t capacity, const void* src, std::size_t count) {
    std::size_t used = strnlen(dst, capacity - 1);
    const char* s = static_cast<const char*>(src);
    for (std::size_t i = 0; i < count && s[i] != '\0' && used + 1 < capacity; ++i)
        dst[used++] = s[i];
    dst[used] = '\0';
}

// Steps 10.1-10.5: the code type name, one blank, the barcode data and, when stamped, the
// stamp's text. A packet too short for its layout (no code type byte, or no room for the 4
// stamp bytes) gets a line saying so instead: reading its stamp or data would leave the packet.
void printTextLine(const unsigned char* packet, int length, int rtcMode, char* text,
                   std::size_t textSize, char* stampText, std::size_t stampSize) {
    const bool stamped = rtcMode == 1;
    if (length < (stamped ? 6 : 2)) {
        std::printf("Packet too short to decode (%d bytes)\n", length);
        return;
    }
    std::memset(text, 0, textSize);
    int code = ksl7GetCodeType(packet[1], text, kNameCapacity);
    std::printf("CodeConversion returns: %d\n", code);
    text[kNameCapacity] = '\0';  // a name left unterminated ends at the capacity
    appendText(text, textSize, " ", 1);
    if (stamped) {
        std::memset(stampText, 0, stampSize);
        ksl7TimeStamp2Str(packet + length - 4, stampText, kStampCapacity);
        appendText(text, textSize, packet + 2, static_cast<std::size_t>(length - 6));
        appendText(text, textSize, stampText, kStampCapacity);
    } else {
        appendText(text, textSize, packet + 2, static_cast<std::size_t>(length - 2));
    }
    std::printf("%s\n", text);
}

// The library says only that the port did not open; when the reason is the user's rights on the
// device, a further line says so (like the message above, without a newline after it).
void printPermissionHint() {
    char hint[640];
    if (com_PermissionHint(kPort + 1, hint, sizeof hint)) std::printf("\r\n%s", hint);
}

int run() {
    unsigned char packet[64];
    char stampText[32];
    char text[256];

    int r = ksl7Init(kPort);
    if (r != 0) {
        std::printf("Comm port not initialized.\r\nError Status:%d", r);
        printPermissionHint();
        return 1;
    }

    std::memset(text, 0, sizeof text);
    r = ksl7GetDllVersion(text, kVersionCapacity);
    if (r < 0)
        std::printf("Error reading version info.\r\nError Status: %d", r);
    else
        std::printf("DLL Version %s\n", text);

    ksl7SetDebugMode(1);

    const int count = ksl7ReadData();
    if (count < 0) {
        std::printf("Error reading barcode info.\r\nError Status: %d", count);
    } else {
        std::printf("Read %d packets\n", count);

        std::memset(text, 0, sizeof text);
        int n = ksl7GetDeviceId(reinterpret_cast<unsigned char*>(text), kIdCapacity);
        if (n > kIdCapacity) n = kIdCapacity;  // never past what the library may have written
        std::printf("Device ID ");
        for (int i = 0; i < n; ++i) std::printf(" %02X", static_cast<unsigned char>(text[i]));

        // Cleared first, so a version with no text prints as empty, not as the identity bytes.
        std::memset(text, 0, sizeof text);
        ksl7GetSwVersion(text, kSwCapacity);
        std::printf("\nDevice SW Version: %s\n", text);

        const int asciiMode = ksl7GetASCIIMode();
        std::printf("ASCII Mode = %d", asciiMode);
        const int rtcMode = ksl7GetRTCMode();
        std::printf(", RTC Mode = %d\n", rtcMode);

        for (int i = 0; i < count; ++i) {
            int length = ksl7GetPacket(packet, i, kPacketCapacity);
            if (length > kPacketCapacity) length = kPacketCapacity;
            std::printf("\nBarcode %d\n", i + 1);
            for (int b = 0; b < length; ++b) std::printf(" %02X", packet[b]);
            std::printf("\n");
            if (length > 0 && asciiMode == 1)
                printTextLine(packet, length, rtcMode, text, sizeof text, stampText,
                              sizeof stampText);
        }
    }

    std::printf("\nPress return to exit");
    std::fflush(stdout);
    std::getchar();
    return 0;
}

}  // namespace

int main() {
    return run();
}
