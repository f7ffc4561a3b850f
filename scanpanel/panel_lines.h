// The scanner demo's decisions as plain functions: every log line and panel text that depends
// on a library result is built here, so tests drive them as tables without a window.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "barcode_record.h"
#include "whole_packet.h"

namespace panel {

// Capacities handed to the library; results beyond them are clamped so a misbehaving library
// can never make us read past our own buffers.
inline constexpr int kDeviceIdCapacity = 9;
inline constexpr int kSwVersionCapacity = 9;
// The capacity the window has always passed for a packet, the scanner's longest; a longer packet
// is read whole with the length the library gives (whole_packet.h).
inline constexpr int kPacketCapacity = wholepacket::kScannerMaxPacket;
inline constexpr int kStampTextCapacity = 29;
inline constexpr int kCodeNameCapacity = 39;
inline constexpr int kDllVersionCapacity = 20;
inline constexpr int kHighestCodeType = 15;

using Clock = std::array<unsigned char, 6>;  // seconds, minutes, hours, day, month, year

// "%2X": one byte, upper-case, right-aligned in two places with a blank in front.
std::string Hex2(unsigned byte);

std::string DeviceIdLine(const unsigned char* id, int result);
std::string ProtocolLine(int result);
std::string SystemStatusLine(int result);
// The version text is not necessarily zero-terminated: at most 9 characters are shown.
std::string SwVersionLine(const char* text, int result);

// Upload's line for one packet, laid out by the scanner's modes (barcode::Decode; rtcMode as
// the library gave it) with the library's code type name and stamp text:
//   "Type <name>, <text>, TimeStamp <stamp>"  text in ASCII mode 1, the stamp in RTC mode 1;
//   "Type <name>, hex 414243"                  the data as hexadecimal outside ASCII mode 1;
//   "... [cut]"                                 a packet that may be cut, with no stamp;
//   "Packet too short to decode (3 bytes), hex 000441"  a packet too short for its layout
//                                               (no code type byte, or no room for a stamp),
//                                               shown whole rather than dropped.
std::string UploadLine(const barcode::Layout& layout, int rtcMode, const std::string& codeName,
                       const std::string& stampText);

// The automatic mode's raw line: "Rcvd:  " and "%02X " for bytes 1 .. n-1, then "[cut]" for a
// packet that may be cut.
std::string RcvdLine(const std::vector<unsigned char>& packet, bool cut = false);

// The automatic mode's line when it keeps the scanner's memory because notWhole of the count
// packets could not be read whole (a failed read, or one the library could not give whole).
std::string NotClearedLine(int notWhole, int count);

// The line when the automatic mode keeps the scanner's memory because the scanner in the
// cradle, read again before the erase, holds notShown of its count packets that were not read
// whole at this docking (another scanner was docked meanwhile, or it changed).
std::string NotTheReadLine(int notShown, int count);
// The line when that second read failed.
inline constexpr const char* kNotReadAgainLine =
    "Not Cleared - the scanner could not be read again";

using Bytes = std::vector<unsigned char>;

// The barcodes the window has shown whole from one scanner, kept by their bytes with the
// scanner's Device ID as read then: a packet counts as shown only when a scanner with that ID
// holds exactly these bytes, so a scanner swapped in the cradle is never taken for the one
// that was read. Forgotten at each Open and after a successful clear.
class ShownBarcodes {
  public:
    // The packets one read showed whole from the scanner whose Device ID read then is
    // deviceId (empty: it could not be read, and nothing can be matched to it). A scanner with
    // another ID replaces what was kept; a packet kept n times stands for n equal packets.
    void Keep(const Bytes& deviceId, const std::vector<Bytes>& shownWhole);
    void Forget();
    bool Empty() const { return shown_.empty(); }
    // How many of the packets a scanner holds now (nullopt: one that could not be read whole)
    // were not shown whole from a scanner with this Device ID.
    int NotShown(const Bytes& deviceId, const std::vector<std::optional<Bytes>>& held) const;

  private:
    Bytes deviceId_;
    std::map<Bytes, int> shown_;  // how often a packet stood in one read, at most
};
// Whether a failed read means that the cradle holds no scanner.
bool NoScanner(int result);
// What Clear asks before it erases, given the scanner's packet count (negative: it could not be
// read) and how many of its packets were not shown whole: nullopt when none is stored or every
// one was shown.
std::optional<std::string> ClearQuestion(int count, int notShown);
inline constexpr const char* kClearCancelledLine = "Clear cancelled";

// The records as CSV, header first.
std::string BarcodesCsv(const std::vector<barcode::Record>& records);
// The line after a failed library call that says why, in the words of the shared reason table:
// "Reason: no scanner in the cradle". A holder, when one is named, explains a port that could
// not be opened better than any code: "Reason: the port is held by PID 1234 (minicom)".
std::string ReasonLine(int result, const char* holder = nullptr);
// What the operator can do once the automatic mode could not read a docked scanner whole.
inline constexpr const char* kRedockLine = "Take the scanner out and dock it again to retry";

// "Get Time Response h:mm:ss AM|PM m/d/yy" on a 12-hour clock.
std::string ClockLine(const Clock& clock);
// Clock bytes from the picker's time as "ss nn hh" and the calendar's date as "dd mm yy"
// (two digits each at positions 1, 4 and 7); nullopt when a field is not two decimal digits.
std::optional<Clock> ClockFromTexts(const std::string& timeText, const std::string& dateText);

const char* CtsText(bool portOpen, int cts);

struct ModeTexts {
    const char* caption;  // of btnAuto
    const char* panel;    // status panel 3
};
ModeTexts ModeTextsFor(bool polling);

}  // namespace panel
