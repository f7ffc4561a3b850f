// scanlist: reads a docked scanner once on COM2 (or the --com port) and prints what it holds, then
// waits for Enter; with --json or --csv it writes the packets only, for other programs
// (script_run.h). The texts, their order and the missing newlines after the error messages are the
// program's fixed output; see the notes below for what it does with answers the library should not
// give.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ksl7.h"
#include "options.h"
#include "port_access.h"
#include "port_reason.h"
#include "script_run.h"
#include "std_streams.h"
#include "whole_packet.h"

#ifndef SCANLIST_VERSION
#define SCANLIST_VERSION "0"
#endif

namespace {

using wholepacket::ReadWholePacket;
using wholepacket::WholePacket;

constexpr int kStampCapacity = 30;
constexpr int kVersionCapacity = 16;
constexpr int kIdCapacity = 8;
constexpr int kSwCapacity = 9;
constexpr int kNameCapacity = 30;
constexpr const char* kCutMark = " [cut]";

// The barcode data as text: at most count bytes, ending early at a zero byte.
std::string DataText(const unsigned char* data, std::size_t count) {
    const unsigned char* end = std::find(data, data + count, 0);
    return std::string(data, end);
}

// Steps 10.1-10.5: the code type name, one blank, the barcode data and, when stamped, the
// stamp's text. A packet too short for its layout (no code type byte, or no room for the 4
// stamp bytes) gets a line saying so instead: reading its stamp or data would leave the packet.
// A packet that may be cut has lost its last bytes, so what stands there is data, not a stamp:
// its line shows the data read and ends in " [cut]".
void printTextLine(const WholePacket& p, int rtcMode) {
    const int length = static_cast<int>(p.bytes.size());
    const bool stamped = rtcMode == 1 && !p.cut;
    if (length < (stamped ? 6 : 2)) {
        std::printf("Packet too short to decode (%d bytes)\n", length);
        return;
    }
    const unsigned char* packet = p.bytes.data();
    char name[kNameCapacity + 1] = {};
    int code = ksl7GetCodeType(packet[1], name, kNameCapacity);
    std::printf("CodeConversion returns: %d\n", code);
    std::string line = name;  // a name left unterminated ends at the capacity
    line += ' ';
    if (stamped) {
        char stampText[kStampCapacity + 1] = {};
        ksl7TimeStamp2Str(packet + length - 4, stampText, kStampCapacity);
        line += DataText(packet + 2, static_cast<std::size_t>(length - 6));
        line += stampText;
    } else {
        line += DataText(packet + 2, static_cast<std::size_t>(length - 2));
    }
    if (p.cut) line += kCutMark;
    std::printf("%s\n", line.c_str());
}

// The library says only that the port did not open; when the reason is the user's rights on the
// device, a further line says so (like the message above, without a newline after it).
void printPermissionHint(int com) {
    char hint[640];
    if (com_PermissionHint(com, hint, sizeof hint)) std::printf("\r\n%s", hint);
}

// The output keeps the library's words for scripts that read it; a person also gets one line on
// standard error that names the port and the reason (and who holds it).
// On a terminal it starts a line of its own: the words before it end without a line end.
void sayWhy(int com, int result) {
    std::fflush(stdout);
    std::fprintf(stderr, "%sscanlist: %s\n", streams_OutputAndErrorShareATerminal() ? "\n" : "",
                 scanlist::PortReason(com, result).c_str());
}

// com: the port's COM number; the library counts from 0 for COM1.
int run(int com) {
    char text[256];

    int r = ksl7Init(com - 1);
    if (r != 0) {
        std::printf("Comm port not initialized.\r\nError Status:%d", r);
        printPermissionHint(com);
        sayWhy(com, r);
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
        sayWhy(com, count);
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
            const WholePacket packet = ReadWholePacket(i, scanlist::kPacketCapacity);
            std::printf("\nBarcode %d\n", i + 1);
            for (unsigned char b : packet.bytes) std::printf(" %02X", b);
            // Without a text line the hexadecimal line is the packet's only one: it says so.
            const bool textLine = !packet.bytes.empty() && asciiMode == 1;
            std::printf("%s\n", packet.cut && !textLine ? kCutMark : "");
            if (textLine) printTextLine(packet, rtcMode);
        }
    }

    std::printf("\nPress return to exit");
    std::fflush(stdout);
    std::getchar();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    streams_Secure();  // before anything opens a port or a file
    const scanlist::ParsedOptions parsed =
        scanlist::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
        std::fprintf(stderr, "scanlist: %s\nTry 'scanlist --help'.\n", parsed.error.c_str());
        return scanlist::kExitUsage;
    }
    if (parsed.action == scanlist::Action::Help) {
        std::fputs(scanlist::kUsage, stdout);
        return 0;
    }
    if (parsed.action == scanlist::Action::Version) {
        std::printf("scanlist %s\n", SCANLIST_VERSION);
        return 0;
    }
    if (parsed.options.format == scanlist::Format::Plain) return run(parsed.options.com);
    return scanlist::RunForScripts(parsed.options);
}
