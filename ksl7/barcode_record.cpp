#include "barcode_record.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

namespace barcode {

namespace {

// Fields in the order the records document.
using json = nlohmann::ordered_json;

// Latin-1 bytes as UTF-8, so JSON and CSV readers get valid text whatever the scanner held.
std::string Utf8(const std::string& latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string HexText(const std::vector<unsigned char>& bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        hex += kHexDigits[b >> 4];
        hex += kHexDigits[b & 0x0F];
    }
    return hex;
}

std::string PortName(int com) {
    return "COM" + std::to_string(com);
}

namespace {

// The short escapes nlohmann-json writes, and the byte each stands for.
constexpr std::pair<char, char> kShortEscapes[] = {
    {'b', '\b'}, {'t', '\t'}, {'n', '\n'}, {'f', '\f'}, {'r', '\r'}};

void AppendUnicodeEscape(std::string& out, unsigned char u) {
    out += "\\u00";
    out += kHexDigits[u >> 4];
    out += kHexDigits[u & 0x0F];
}

// nlohmann-json writes \n, \t, ... and lower-case \u00xx, and leaves DEL as it is. The records
// have always carried every control byte and DEL as \u00XX (upper case), and files made by
// earlier runs are compared byte for byte, so the short forms are spelled out here. In the dump
// a backslash only ever starts an escape, so a plain walk finds them.
std::string ControlsAsUnicode(const std::string& dumped) {
    std::string out;
    out.reserve(dumped.size());
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const char c = dumped[i];
        if (c == 0x7F) {
            AppendUnicodeEscape(out, 0x7F);
            continue;
        }
        if (c != '\\' || i + 1 == dumped.size()) {
            out += c;
            continue;
        }
        const char e = dumped[++i];
        const auto* shortEscape = std::find_if(std::begin(kShortEscapes), std::end(kShortEscapes),
                                               [e](const auto& s) { return s.first == e; });
        if (shortEscape != std::end(kShortEscapes)) {
            AppendUnicodeEscape(out, static_cast<unsigned char>(shortEscape->second));
        } else if (e == 'u' && i + 4 < dumped.size()) {
            out += "\\u";
            for (std::size_t k = i + 1; k <= i + 4; ++k)
                out += static_cast<char>(std::toupper(static_cast<unsigned char>(dumped[k])));
            i += 4;
        } else {
            out += '\\';
            out += e;
        }
    }
    return out;
}

json TextOrNull(const std::optional<std::string>& latin1) {
    return latin1 ? json(Utf8(*latin1)) : json(nullptr);
}

// A field is quoted when it holds a separator, a quote or a line break, or is an empty text.
std::string CsvField(const std::string& utf8, bool quoteEmpty = false) {
    if (utf8.find_first_of(",\"\r\n") == std::string::npos && !(quoteEmpty && utf8.empty()))
        return utf8;
    std::string out = "\"";
    for (char c : utf8) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string CsvOr(const std::optional<std::string>& text, bool quoteEmpty = false) {
    return text ? CsvField(Utf8(*text), quoteEmpty) : "";
}

bool Digits(const std::string& s, std::size_t at, std::size_t count, int* value) {
    if (at + count > s.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *value = v;
    return true;
}

}  // namespace

Layout Decode(int index, std::vector<unsigned char> bytes, bool cut, int asciiMode, int rtcMode) {
    Layout l;
    Record& r = l.record;
    r.index = index;
    r.cut = cut;
    const std::size_t n = bytes.size();
    if (n >= 2) r.code = bytes[1];
    l.stamped = rtcMode == 1 && !cut && n >= 6;
    const bool dataFits = rtcMode == 1 && !cut ? n >= 6 : n >= 2;
    if (asciiMode == 1 && dataFits) {
        const auto first = bytes.begin() + 2;
        const auto last = l.stamped ? bytes.end() - 4 : bytes.end();
        r.text = std::string(first, std::find(first, last, 0));
    }
    r.bytes = std::move(bytes);
    return l;
}

std::optional<std::string> IsoStamp(const std::string& libraryText) {
    const std::size_t first = libraryText.find_first_not_of(' ');
    const std::size_t last = libraryText.find_last_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    const std::string s = libraryText.substr(first, last - first + 1);
    int year, month, day, hours, minutes, seconds;
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
        s[16] != ':' || !Digits(s, 0, 4, &year) || !Digits(s, 5, 2, &month) ||
        !Digits(s, 8, 2, &day) || !Digits(s, 11, 2, &hours) || !Digits(s, 14, 2, &minutes) ||
        !Digits(s, 17, 2, &seconds))
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok() || hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
    std::string iso = s;
    iso[10] = 'T';
    return iso;
}

std::string JsonLine(const Record& r) {
    const json record{{"index", r.index},
                      {"code", r.code ? json(*r.code) : json(nullptr)},
                      {"code_name", TextOrNull(r.codeName)},
                      {"text", TextOrNull(r.text)},
                      {"hex", HexText(r.bytes)},
                      {"stamp", TextOrNull(r.stamp)},
                      {"cut", r.cut},
                      {"port", TextOrNull(r.port)},
                      {"device_id", r.deviceId ? json(HexText(*r.deviceId)) : json(nullptr)}};
    // Utf8() leaves only valid UTF-8, so the replacing handler never changes a byte; it keeps the
    // dump from throwing all the same.
    return ControlsAsUnicode(record.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string CsvHeader() {
    return "index,code,code_name,text,hex,stamp,cut,port,device_id\r\n";
}

std::string CsvLine(const Record& r) {
    std::string line = std::to_string(r.index) + ",";
    line += (r.code ? std::to_string(*r.code) : std::string()) + ",";
    line += CsvOr(r.codeName) + ",";
    line += CsvOr(r.text, true) + ",";
    line += HexText(r.bytes) + ",";
    line += CsvOr(r.stamp) + ",";
    line += std::string(r.cut ? "true" : "false") + ",";
    line += CsvOr(r.port) + ",";
    line += (r.deviceId ? HexText(*r.deviceId) : std::string()) + "\r\n";
    return line;
}

}  // namespace barcode
