#include "barcode_record.h"

#include <algorithm>
#include <cstdio>

namespace barcode {

namespace {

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

std::string Hex(const std::vector<unsigned char>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}

std::string JsonString(const std::string& latin1) {
    std::string out = "\"";
    for (char c : Utf8(latin1)) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonOr(const std::optional<std::string>& text) {
    return text ? JsonString(*text) : "null";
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

bool LeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysIn(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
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
    if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hours > 23 ||
        minutes > 59 || seconds > 59)
        return std::nullopt;
    std::string iso = s;
    iso[10] = 'T';
    return iso;
}

std::string JsonLine(const Record& r) {
    std::string line = "{\"index\":" + std::to_string(r.index);
    line += ",\"code\":" + (r.code ? std::to_string(*r.code) : std::string("null"));
    line += ",\"code_name\":" + JsonOr(r.codeName);
    line += ",\"text\":" + JsonOr(r.text);
    line += ",\"hex\":\"" + Hex(r.bytes) + "\"";
    line += ",\"stamp\":" + JsonOr(r.stamp);
    line += std::string(",\"cut\":") + (r.cut ? "true" : "false") + "}";
    return line;
}

std::string CsvHeader() {
    return "index,code,code_name,text,hex,stamp,cut\r\n";
}

std::string CsvLine(const Record& r) {
    std::string line = std::to_string(r.index) + ",";
    line += (r.code ? std::to_string(*r.code) : std::string()) + ",";
    line += CsvOr(r.codeName) + ",";
    line += CsvOr(r.text, true) + ",";
    line += Hex(r.bytes) + ",";
    line += CsvOr(r.stamp) + ",";
    line += std::string(r.cut ? "true" : "false") + "\r\n";
    return line;
}

}  // namespace barcode
