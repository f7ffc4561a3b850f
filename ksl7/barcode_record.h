// One barcode packet as a record for other programs: the fields both scanner programs write as
// JSON (scanlist --json) and CSV (scanlist --csv, the window's "Save barcodes"). Plain functions
// over bytes and texts the library gave; no library calls, so tests drive them as tables.
//
// Fields, in this order:
//   index      position from 1
//   code       the code type number (packet byte 1); null for a packet shorter than 2 bytes
//   code_name  the library's name for the code type; null where none was fetched
//   text       the barcode data as text where the ASCII mode allows it, else null; it ends at
//              the first zero byte, and bytes above 127 are taken as Latin-1
//   hex        every byte of the packet as read, two upper-case hexadecimal digits each
//   stamp      YYYY-MM-DDTHH:MM:SS, the scanner's own clock (no offset); null where the packet
//              has none, may be cut, or the library's text does not parse
//   cut        true for a packet that may be cut (its end, stamp included, may be missing)
//   port       the port it was read through, "COM2"
//   device_id  the Device ID of the scanner it was read from, as read with the packet, two
//              upper-case hexadecimal digits a byte; null where it could not be read
// The last two came after the others, so readers of the first seven keep working.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace barcode {

struct Record {
    int index = 0;
    std::vector<unsigned char> bytes;
    bool cut = false;
    std::optional<int> code;
    std::optional<std::string> codeName;  // as the library wrote it (Latin-1 bytes)
    std::optional<std::string> text;      // Latin-1 bytes
    std::optional<std::string> stamp;     // already in the ISO form
    std::optional<std::string> port;      // "COM2"
    std::optional<std::vector<unsigned char>> deviceId;
};

// What both programs read of a Device ID for their records (the window's classic capacity).
inline constexpr int kDeviceIdCapacity = 9;

// "COM<n>" for the port's COM number.
std::string PortName(int com);
// Bytes as two upper-case hexadecimal digits each, nothing between: the hex field's form.
std::string HexText(const std::vector<unsigned char>& bytes);

// What the packet's layout says, before the library's texts are added: code, text (ASCII mode
// 1 only) and whether the last 4 bytes are a stamp to decode (RTC mode 1, at least 6 bytes,
// not cut). The data is bytes 2 .. n-5 for a stamped packet, else 2 .. n-1.
struct Layout {
    Record record;
    bool stamped = false;
};
Layout Decode(int index, std::vector<unsigned char> bytes, bool cut, int asciiMode, int rtcMode);

// "YYYY-MM-DD HH:MM:SS" from the library (leading and trailing blanks allowed) to
// "YYYY-MM-DDTHH:MM:SS"; nullopt for any other text or an impossible date or time.
std::optional<std::string> IsoStamp(const std::string& libraryText);

// One JSON object, no line end.
std::string JsonLine(const Record& r);
// RFC 4180: the header and one record, each ending in CR LF. Null is an empty field; an empty
// text is "" so the two stay apart.
std::string CsvHeader();
std::string CsvLine(const Record& r);

}  // namespace barcode
