// Barcode records as tables: what a packet's layout yields, the stamp's ISO form, and the JSON
// and CSV texts, including data that needs quoting or escaping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "barcode_record.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Lays out a test packet as a zero byte, the code byte, the data and, when stamp is set, four
// stamp bytes. For example, Packet(4, "AB", true) is eight bytes: 0, 4, 'A', 'B' and the four
// stamp bytes.
Bytes Packet(int code, const std::string& data, bool stamp) {
    // Built in one piece: GCC 12 takes an insert into a two-byte vector for a write past its end
    // (-Warray-bounds).
    std::string bytes = std::string(1, '\0') + static_cast<char>(code) + data;
    if (stamp) bytes += "\x60\xCA\xE7\x8F";
    return Bytes(bytes.begin(), bytes.end());
}

// One decoding case: bytes, cut, ascii and rtc go into barcode::Decode, and the rest is what the
// layout must hold. A nullopt code or text means Decode must leave that field empty.
struct DecodeCase {
    const char* name;
    Bytes bytes;
    bool cut;
    int ascii, rtc;
    std::optional<int> code;
    std::optional<std::string> text;
    bool stamped;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, Layout) {
    const DecodeCase& c = GetParam();
    // The index is fixed at 3 for every case, and index, bytes and cut must come back as given,
    // whatever the layout makes of the packet.
    const barcode::Layout l = barcode::Decode(3, c.bytes, c.cut, c.ascii, c.rtc);
    EXPECT_EQ(l.record.index, 3);
    EXPECT_EQ(l.record.bytes, c.bytes);
    EXPECT_EQ(l.record.cut, c.cut);
    EXPECT_EQ(l.record.code, c.code);
    EXPECT_EQ(l.record.text, c.text);
    EXPECT_EQ(l.stamped, c.stamped);
}

// Read as rules: text comes only in ASCII mode 1, not in mode 0 or 2; with rtc 0 the last four
// bytes stay in the text; a cut packet gets no stamp even with rtc 1; text ends at the first zero
// byte; with rtc 1 a packet needs at least six bytes (two in front, four of stamp) or it gets
// neither text nor stamp; fewer than two bytes give no code.
INSTANTIATE_TEST_SUITE_P(
    Packets, DecodeTest,
    ::testing::Values(
        DecodeCase{"stamped_text", Packet(4, "KIT-1", true), false, 1, 1, 4, "KIT-1", true},
        DecodeCase{"unstamped_takes_all", Packet(4, "AB", true), false, 1, 0, 4,
                   std::string("AB\x60\xCA\xE7\x8F"), false},
        DecodeCase{"hex_mode_has_no_text", Packet(2, "AB", true), false, 0, 1, 2, std::nullopt,
                   true},
        DecodeCase{"ascii_mode_2_has_no_text", Packet(2, "AB", false), false, 2, 0, 2, std::nullopt,
                   false},
        DecodeCase{"cut_has_no_stamp", Packet(1, "ABCDEF", false), true, 1, 1, 1,
                   std::string("ABCDEF"), false},
        DecodeCase{"zero_ends_text", Packet(3, std::string("A\0B", 3), true), false, 1, 1, 3, "A",
                   true},
        DecodeCase{"six_bytes_empty_text", Packet(3, "", true), false, 1, 1, 3, "", true},
        DecodeCase{"too_short_for_stamp", Bytes{0, 3, 65}, false, 1, 1, 3, std::nullopt, false},
        DecodeCase{"one_byte_has_no_code", Bytes{7}, false, 1, 0, std::nullopt, std::nullopt,
                   false},
        DecodeCase{"empty", Bytes{}, false, 1, 1, std::nullopt, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct StampCase {
    const char* name;
    std::string in;
    std::optional<std::string> out;
};

class IsoStampTest : public ::testing::TestWithParam<StampCase> {};

// IsoStamp takes only the "YYYY-MM-DD hh:mm:ss" form, trimmed of blanks around it, and swaps the
// space for a T. An impossible date or time, another format, or extra text gives nullopt.
TEST_P(IsoStampTest, Converts) {
    EXPECT_EQ(barcode::IsoStamp(GetParam().in), GetParam().out);
}

// The leap cases follow the Gregorian rule: 2024 and 2000 have a 29 February, while 2023 and 2100
// do not.
INSTANTIATE_TEST_SUITE_P(
    Texts, IsoStampTest,
    ::testing::Values(StampCase{"plain", "2024-03-05 14:30:15", "2024-03-05T14:30:15"},
                      StampCase{"blanks_around", " 2063-12-31 23:59:59 ", "2063-12-31T23:59:59"},
                      StampCase{"leap_day", "2024-02-29 00:00:00", "2024-02-29T00:00:00"},
                      StampCase{"no_leap_day", "2023-02-29 00:00:00", std::nullopt},
                      StampCase{"century_no_leap_day", "2100-02-29 00:00:00", std::nullopt},
                      StampCase{"fourth_century_leap_day", "2000-02-29 12:00:00",
                                "2000-02-29T12:00:00"},
                      StampCase{"april_31", "2024-04-31 00:00:00", std::nullopt},
                      StampCase{"december_31", "2024-12-31 00:00:00", "2024-12-31T00:00:00"},
                      StampCase{"month_13", "2024-13-01 00:00:00", std::nullopt},
                      StampCase{"hour_24", "2024-01-01 24:00:00", std::nullopt},
                      StampCase{"day_0", "2024-01-00 10:00:00", std::nullopt},
                      StampCase{"other_format", "03/07/04 00:05:09", std::nullopt},
                      StampCase{"trailing_text", "2024-03-05 14:30:15x", std::nullopt},
                      StampCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct FormatCase {
    const char* name;
    barcode::Record record;
    std::string json;
    std::string csv;
};

// Fills every field but port and deviceId, which keep a default Record's values and so come out as
// null in JSON and empty in CSV.
barcode::Record Rec(int index, Bytes bytes, bool cut, std::optional<int> code,
                    std::optional<std::string> name, std::optional<std::string> text,
                    std::optional<std::string> stamp) {
    barcode::Record r;
    r.index = index;
    r.bytes = std::move(bytes);
    r.cut = cut;
    r.code = code;
    r.codeName = std::move(name);
    r.text = std::move(text);
    r.stamp = std::move(stamp);
    return r;
}

// Adds a source: port number 2, printed as COM2, and a Device ID whose 0x0A and 0x00 bytes must
// come out as hex like the others.
barcode::Record WithSource(barcode::Record r) {
    r.port = barcode::PortName(2);
    r.deviceId = Bytes{0x4B, 0x53, 0x0A, 0x00, 0xFF};
    return r;
}

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, JsonAndCsv) {
    // Each case checks both texts of one record, so changing how a field is written means changing
    // both expectations.
    EXPECT_EQ(barcode::JsonLine(GetParam().record), GetParam().json);
    EXPECT_EQ(barcode::CsvLine(GetParam().record), GetParam().csv);
}

INSTANTIATE_TEST_SUITE_P(
    Records, FormatTest,
    ::testing::Values(
        FormatCase{"stamped",
                   Rec(1, {0, 4, 'K', 0x60, 0xCA, 0xE7, 0x8F}, false, 4, "Code 39", "K",
                       "2024-03-05T14:30:15"),
                   R"({"index":1,"code":4,"code_name":"Code 39","text":"K","hex":"00044B60CAE78F",)"
                   R"("stamp":"2024-03-05T14:30:15","cut":false,"port":null,"device_id":null})",
                   "1,4,Code 39,K,00044B60CAE78F,2024-03-05T14:30:15,false,,\r\n"},
        FormatCase{"comma_and_quote", Rec(2, {0, 1, 'a'}, false, 1, "N", "a,\"b\"", std::nullopt),
                   R"({"index":2,"code":1,"code_name":"N","text":"a,\"b\"","hex":"000161",)"
                   R"("stamp":null,"cut":false,"port":null,"device_id":null})",
                   "2,1,N,\"a,\"\"b\"\"\",000161,,false,,\r\n"},
        FormatCase{"nulls_and_cut",
                   Rec(3, {7}, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                   R"({"index":3,"code":null,"code_name":null,"text":null,"hex":"07",)"
                   R"("stamp":null,"cut":true,"port":null,"device_id":null})",
                   "3,,,,07,,true,,\r\n"},
        FormatCase{"empty_text_stays_apart_from_null",
                   Rec(4, {0, 3}, false, 3, "X", "", std::nullopt),
                   R"({"index":4,"code":3,"code_name":"X","text":"","hex":"0003",)"
                   R"("stamp":null,"cut":false,"port":null,"device_id":null})",
                   "4,3,X,\"\",0003,,false,,\r\n"},
        FormatCase{"control_and_latin1_bytes",
                   Rec(5, {}, false, 200, "Unknown", std::string("a\tb\\\xE9\n", 6), std::nullopt),
                   R"({"index":5,"code":200,"code_name":"Unknown","text":"a\u0009b\\)"
                   "\xC3\xA9"
                   R"(\u000A","hex":"","stamp":null,"cut":false,"port":null,"device_id":null})",
                   "5,200,Unknown,\"a\tb\\\xC3\xA9\n\",,,false,,\r\n"},
        // A backslash before an "n" stays a backslash; every control byte and DEL is \u00XX.
        FormatCase{
            "backslash_letters_and_every_short_escape",
            Rec(6, {}, false, 1, "N", std::string("\\n\b\f\r\x01\x1F\x7F\"", 9), std::nullopt),
            R"({"index":6,"code":1,"code_name":"N",)"
            R"("text":"\\n\u0008\u000C\u000D\u0001\u001F\u007F\"","hex":"",)"
            R"("stamp":null,"cut":false,"port":null,"device_id":null})",
            "6,1,N,\"\\n\b\f\r\x01\x1F\x7F\"\"\",,,false,,\r\n"},
        // Where it came from: the port and the scanner's Device ID, after the other fields.
        FormatCase{"port_and_device_id",
                   WithSource(Rec(7, {0, 1}, false, 1, "N", "", std::nullopt)),
                   R"({"index":7,"code":1,"code_name":"N","text":"","hex":"0001",)"
                   R"("stamp":null,"cut":false,"port":"COM2","device_id":"4B530A00FF"})",
                   "7,1,N,\"\",0001,,false,COM2,4B530A00FF\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvHeader, NamesTheFieldsInOrder) {
    // The header names the fields in the same order as every CSV line above, and ends in CR LF
    // like them.
    EXPECT_EQ(barcode::CsvHeader(), "index,code,code_name,text,hex,stamp,cut,port,device_id\r\n");
}

}  // namespace
