#include "image_survey.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <set>

#include "image_reader.h"

namespace {

// The loader's handshake, at 19200 whatever the rate: "AT*FS\r", one probe "M" and its "U", the
// rate query "D" and its letter, the select byte and its "OK\r\n".
constexpr int64_t kHandshakeBytes = 6 + 1 + 1 + 1 + 1 + 1 + 4;
constexpr int32_t kHandshakeRate = 19200;
// Per block besides its data: "ATFLP\r", "G", the 5-byte header, the checksum, "OK\r\n".
constexpr int64_t kBlockOverheadBytes = 6 + 1 + 5 + 1 + 4;
constexpr int64_t kEndCommandBytes = 8;  // "ATFLEND\r"
// 1 s before the loader entry, 30 ms after it, one 10 ms probe pause, 1 s after the rate switch.
constexpr double kPauseSeconds = 1.0 + 0.030 + 0.010 + 1.0;
// A boot-code setup command after the rate switch and its "OK\r\n".
constexpr int64_t kAtdpoffBytes = 8 + 4;  // "ATDPOFF\r"
constexpr int64_t kAtnBytes = 4 + 4;      // "ATN\r"

}  // namespace

const std::vector<int32_t>& cli_LineRates() {
    static const std::vector<int32_t> rates{300,   1200,  2400,  4800,  9600,
                                            19200, 38400, 57600, 115200};
    return rates;
}

WireBudget cli_WireBudget(const std::vector<int32_t>& blockLengths, int32_t rate, bool bootCode) {
    WireBudget w;
    w.handshakeBytes = kHandshakeBytes;
    if (bootCode && (OPT_WIZARD_DEFAULT & OPT_SEND_ATDPOFF) != 0) w.loaderBytes += kAtdpoffBytes;
    if (bootCode && (OPT_WIZARD_DEFAULT & OPT_SEND_ATN) != 0) w.loaderBytes += kAtnBytes;
    for (int32_t length : blockLengths) w.loaderBytes += kBlockOverheadBytes + length;
    w.loaderBytes += kEndCommandBytes;
    w.lineSeconds = static_cast<double>(w.handshakeBytes) * 10 / kHandshakeRate +
                    static_cast<double>(w.loaderBytes) * 10 / rate;
    w.pauseSeconds = kPauseSeconds;
    return w;
}

ImageSurvey cli_SurveyImage(const ImageCopy& copy, bool bootCode) {
    ImageSurvey s;
    s.path = copy.path();
    s.size = copy.size();
    s.sha256 = copy.sha256();
    s.addressOrder = !copy.forwardOnly();
    s.repeatedBytes = copy.repeatedBytes();
    // The cut exactly as a job makes it, with the option word every run uses.
    std::set<int32_t> sectors;
    auto reader = std::make_unique<ImageReader>();
    upd_StartImage(reader.get(), &copy);
    int length = 0;
    while ((length = upd_NextBlock(reader.get(), UPD_BLOCK_CAPACITY, OPT_WIZARD_DEFAULT)) > 0) {
        s.blockLengths.push_back(length);
        sectors.insert(reader->blockStart / UPD_SECTOR_SIZE);  // a block never crosses one
    }
    s.sectors = static_cast<int>(sectors.size());
    s.ranges = copy.dataRanges();
    for (const AddressRange& r : s.ranges) s.dataBytes += static_cast<uint64_t>(r.end - r.start);
    for (int32_t rate : cli_LineRates())
        s.minimumSeconds.push_back(cli_WireBudget(s.blockLengths, rate, bootCode).total());
    return s;
}

std::string cli_SurveyText(const ImageSurvey& s) {
    std::string out;
    char line[160];
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        out += line;
    };
    out += "image: " + s.path + "\n";
    add("size: %" PRIu64 "\n", s.size);
    out += "sha256: " + s.sha256 + "\n";
    add("data_bytes: %" PRIu64 "\n", s.dataBytes);
    add("repeated_bytes: %" PRIu64 "\n", s.repeatedBytes);
    out += "ranges:";
    for (const AddressRange& r : s.ranges) add(" 0x%06X-0x%06X", r.start, r.end - 1);
    out += "\n";
    add("blocks: %zu\n", s.blockLengths.size());
    add("sectors: %d\n", s.sectors);
    add("order: %s\n", s.addressOrder ? "address" : "file");
    out += "minimum_seconds:\n";
    for (std::size_t i = 0; i < cli_LineRates().size(); ++i)
        add("  %6d: %.3f\n", cli_LineRates()[i], s.minimumSeconds[i]);
    return out;
}
