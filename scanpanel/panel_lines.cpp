/*
 * Builds every log line and status-panel text the scanner window derives from library results, and
 * keeps the record that decides whether Clear must ask before it erases. Text is formatted with
 * snprintf into small local buffers, and byte counts the library reports are clamped to the
 * header's capacities before any buffer is read. ShownBarcodes::Keep stores what a read showed
 * whole, per Device ID; NotShown matches what a scanner holds now against that store; and
 * ClearQuestion turns the count it gives into Clear's prompt.
 */
#include "panel_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ksl7_reasons.h"
#include "ksl7_results.h"

namespace panel {

namespace {

// snprintf truncates anything longer than 31 characters, so the result always fits the local
// buffer.
std::string Format(const char* pattern, int value) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Two characters at a 1-based position as a decimal number, or -1.
int TwoDigits(const std::string& text, std::size_t position) {
    // The position is 1-based, so the two digits sit at indexes position-1 and position:
    // "12:34:56" at position 4 reads '3' and '4', giving 34.
    if (text.size() < position + 1) return -1;
    const char high = text[position - 1];
    const char low = text[position];
    if (high < '0' || high > '9' || low < '0' || low > '9') return -1;
    return (high - '0') * 10 + (low - '0');
}

}  // namespace

std::string Hex2(unsigned byte) {
    // Only the low byte is shown, padded with a blank: 10 gives " A" and 0x1AB gives "AB".
    return Format("%2X", static_cast<int>(byte & 0xFFu));
}

std::string DeviceIdLine(const unsigned char* id, int result) {
    std::string line = "Device ID = ";
    // The result is the number of ID bytes, so zero or a negative failure code shows as an error.
    if (result < 1) return line + "Error!";
    const int count = std::min(result, kDeviceIdCapacity);
    for (int i = 0; i < count; ++i) line += Hex2(id[i]) + " ";
    return line;
}

std::string ProtocolLine(int result) {
    return "Protocol = " + Hex2(result & 0xFF);
}

std::string SystemStatusLine(int result) {
    return "System Status = " + Hex2(result & 0xFF);
}

std::string SwVersionLine(const char* text, int result) {
    std::string line = "SW Version = ";
    if (result < 1) return line + "Error!";
    // The terminator is searched only within the buffer's capacity; with none found, all 9
    // characters are shown.
    const void* end = std::memchr(text, 0, kSwVersionCapacity);
    const std::size_t length =
        end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : kSwVersionCapacity;
    return line.append(text, length);
}

std::string UploadLine(const barcode::Layout& layout, int rtcMode, const std::string& codeName,
                       const std::string& stampText) {
    const barcode::Record& r = layout.record;
    const std::size_t n = r.bytes.size();
    // The data starts at byte 2, and an uncut packet in RTC mode 1 also needs its four trailing
    // stamp bytes, so it must have at least 6 bytes.
    if (n < 2 || (rtcMode == 1 && !r.cut && n < 6)) {
        return "Packet too short to decode (" + std::to_string(n) + " bytes), hex " +
               barcode::HexText(r.bytes);
    }
    std::string data;
    if (r.text) {
        data = *r.text;
    } else {
        // In a stamped packet the last four bytes hold the stamp, so they are left out of the hex
        // data.
        const auto last = layout.stamped ? r.bytes.end() - 4 : r.bytes.end();
        data = "hex " + barcode::HexText(std::vector<unsigned char>(r.bytes.begin() + 2, last));
    }
    std::string line = "Type " + codeName + ", " + data;
    if (layout.stamped) line += ", TimeStamp " + stampText;
    if (r.cut) line += " [cut]";
    return line;
}

std::string RcvdLine(const std::vector<unsigned char>& packet, bool cut) {
    std::string line = "Rcvd:  ";
    char byte[4];
    // Byte 0 is skipped: {7, 10, 255} gives "Rcvd:  0A FF ".
    for (std::size_t i = 1; i < packet.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02X ", static_cast<unsigned>(packet[i]));
        line += byte;
    }
    return cut ? line + "[cut]" : line;
}

std::string NotClearedLine(int notWhole, int count) {
    char line[96];
    std::snprintf(line, sizeof line, "Not Cleared - %d of %d packets not read whole", notWhole,
                  count);
    return line;
}

std::string NotTheReadLine(int notShown, int count) {
    char line[112];
    std::snprintf(line, sizeof line, "Not Cleared - %d of %d packets in the cradle were not read",
                  notShown, count);
    return line;
}

void ShownBarcodes::Keep(const Bytes& deviceId, const std::vector<Bytes>& shownWhole) {
    // An empty or different ID drops everything kept before, so counts never mix scanners.
    if (deviceId.empty() || deviceId != deviceId_) Forget();
    if (deviceId.empty()) return;
    deviceId_ = deviceId;
    std::map<Bytes, int> inThisRead;
    for (const Bytes& packet : shownWhole) ++inThisRead[packet];
    for (const auto& [packet, times] : inThisRead) {
        // Each packet keeps its highest count from any single read, not a sum: reading {A, A, B}
        // and then {A} leaves A at 2 and B at 1.
        int& kept = shown_[packet];
        kept = std::max(kept, times);
    }
}

void ShownBarcodes::Forget() {
    deviceId_.clear();
    shown_.clear();
}

int ShownBarcodes::NotShown(const Bytes& deviceId,
                            const std::vector<std::optional<Bytes>>& held) const {
    if (deviceId.empty() || deviceId != deviceId_) return static_cast<int>(held.size());
    // Each shown packet is used up by at most one held packet, and nullopt never matches: with {A:
    // 1} kept, holding {A, A, nullopt} gives 2.
    std::map<Bytes, int> unmatched = shown_;
    int notShown = 0;
    for (const std::optional<Bytes>& packet : held) {
        const auto match = packet ? unmatched.find(*packet) : unmatched.end();
        if (match == unmatched.end() || match->second == 0) {
            ++notShown;
        } else {
            --match->second;
        }
    }
    return notShown;
}

bool NoScanner(int result) {
    return result == KSL7_ENOSCANNER;
}

std::optional<std::string> ClearQuestion(int count, int notShown) {
    // An unreadable count (negative) always asks and says "all"; a positive count asks only when
    // some packet was not shown.
    if (count == 0 || (count > 0 && notShown == 0)) return std::nullopt;
    const std::string how = count < 0 ? std::string("all") : std::to_string(notShown);
    return "Erase " + how + " barcodes that have not been uploaded?";
}

std::string BarcodesCsv(const std::vector<barcode::Record>& records) {
    std::string csv = barcode::CsvHeader();
    for (const barcode::Record& r : records) csv += barcode::CsvLine(r);
    return csv;
}

std::string ReasonLine(int result, const char* holder) {
    // A named holder takes precedence over the reason text for the result code.
    const std::string reason = holder != nullptr && holder[0] != '\0'
                                   ? std::string("the port is held by ") + holder
                                   : ksl7reason_Text(result);
    return "Reason: " + reason;
}

std::string ClockLine(const Clock& clock) {
    // One subtraction only: 12 stays 12 (PM), 0 becomes 12 (AM).
    int hour = clock[2];
    char marker[] = "AM";
    if (hour > 11) {
        hour -= 12;
        marker[0] = 'P';
    }
    if (hour == 0) hour = 12;
    char text[96];
    // The date prints month/day/year, so index 4 comes before index 3.
    std::snprintf(text, sizeof text, "Get Time Response %d:%02d:%02d %s %d/%d/%02d", hour, clock[1],
                  clock[0], marker, clock[4], clock[3], clock[5]);
    return text;
}

std::optional<Clock> ClockFromTexts(const std::string& timeText, const std::string& dateText) {
    Clock clock{};
    // These are 1-based starts, so the digits are read at indexes 0-1, 3-4 and 6-7; the characters
    // between them are never checked.
    const std::size_t positions[3] = {1, 4, 7};
    for (int i = 0; i < 3; ++i) {
        const int time = TwoDigits(timeText, positions[i]);
        const int date = TwoDigits(dateText, positions[i]);
        if (time < 0 || date < 0) return std::nullopt;
        clock[i] = static_cast<unsigned char>(time);
        clock[3 + i] = static_cast<unsigned char>(date);
    }
    return clock;
}

const char* CtsText(bool portOpen, int cts) {
    // A negative CTS value means the line's state could not be read.
    if (!portOpen || cts < 0) return "CTS: -";
    return cts == 0 ? "CTS: Clear" : "CTS: Set";
}

ModeTexts ModeTextsFor(bool polling) {
    if (polling) return {"Man. Read", "Automatic TQ5218 Read Mode"};
    return {"Auto Read", "Manual TQ5218 Read Mode"};
}

}  // namespace panel
