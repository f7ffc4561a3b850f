// The log lines and panel texts of the scanner demo, as tables.
#include <QTest>
#include <algorithm>
#include <vector>

#include "panel_lines.h"

using Bytes = std::vector<unsigned char>;
// Registers the byte vector, panel::Clock and the list of optional packets as metatypes, so QTest
// data columns and QFETCH can carry them.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(panel::Clock)
Q_DECLARE_METATYPE(QList<std::optional<Bytes>>)

namespace {

// Reads text through c_str, so the conversion stops at the first zero byte. Each remaining byte
// becomes one Latin-1 character, so control bytes such as 0x01 survive.
QString Q(const std::string& text) {
    return QString::fromLatin1(text.c_str());
}

// Sequence(9, 1) gives the bytes 1 through 9.
Bytes Sequence(int count, int first) {
    Bytes bytes(count);
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

}  // namespace

class PanelLinesTest : public QObject {
    Q_OBJECT
  private slots:
    // Expects two-character hex: a single digit is padded with a blank rather than a zero, and
    // bits above the low byte are dropped.
    void hex2_data() {
        QTest::addColumn<unsigned>("byte");
        QTest::addColumn<QString>("text");
        QTest::newRow("single digit gets a blank") << 1u << " 1";
        QTest::newRow("zero") << 0u << " 0";
        QTest::newRow("upper case") << 0xABu << "AB";
        QTest::newRow("only the low byte") << 0x1A5u << "A5";
    }
    void hex2() {
        QFETCH(unsigned, byte);
        QFETCH(QString, text);
        QCOMPARE(Q(panel::Hex2(byte)), text);
    }

    void deviceId_data() {
        QTest::addColumn<Bytes>("id");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("line");
        QTest::newRow("two bytes") << Bytes{0x01, 0xAB} << 2 << "Device ID =  1 AB ";
        // Zero and negative results both count as failures and give the Error! text whatever the
        // buffer holds.
        QTest::newRow("nothing read") << Bytes{0x01, 0xAB} << 0 << "Device ID = Error!";
        QTest::newRow("failure") << Bytes{0x01} << -3 << "Device ID = Error!";
        // A result of 40 is more than the nine bytes held, so only those nine are expected, each
        // written as two characters plus a blank.
        QTest::newRow("count beyond the buffer stops at 9")
            << Sequence(9, 1) << 40 << "Device ID =  1  2  3  4  5  6  7  8  9 ";
    }
    void deviceId() {
        QFETCH(Bytes, id);
        QFETCH(int, result);
        QFETCH(QString, line);
        // Pads the row's bytes with zeros up to the capacity DeviceIdLine reads, so short rows
        // still hand it a full buffer.
        id.resize(panel::kDeviceIdCapacity);
        QCOMPARE(Q(panel::DeviceIdLine(id.data(), result)), line);
    }

    void protocolAndStatus_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("digits");
        QTest::newRow("1") << 1 << " 1";
        // 421 is 0x1A5, so only A5 is expected; the int -1 has a low byte of 0xFF.
        QTest::newRow("421 keeps the low byte") << 421 << "A5";
        QTest::newRow("-1") << -1 << "FF";
    }
    // Both lines use the same two-character hex as Hex2 after their own prefix.
    void protocolAndStatus() {
        QFETCH(int, result);
        QFETCH(QString, digits);
        QCOMPARE(Q(panel::ProtocolLine(result)), "Protocol = " + digits);
        QCOMPARE(Q(panel::SystemStatusLine(result)), "System Status = " + digits);
    }

    void swVersion_data() {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("line");
        QTest::newRow("zero-terminated")
            << QByteArray("V2.10\0\0\0\0", 9) << 5 << "SW Version = V2.10";
        // Nine letters with no zero fill the whole buffer, so the text must stop at the buffer's
        // size.
        QTest::newRow("nine characters, no zero")
            << QByteArray("ABCDEFGHI") << 9 << "SW Version = ABCDEFGHI";
        QTest::newRow("failure") << QByteArray("V2.10\0\0\0\0", 9) << 0 << "SW Version = Error!";
    }
    void swVersion() {
        QFETCH(QByteArray, buffer);
        QFETCH(int, result);
        QFETCH(QString, line);
        // Checks the table itself: each buffer must be exactly the capacity SwVersionLine reads.
        QCOMPARE(buffer.size(), panel::kSwVersionCapacity);
        QCOMPARE(Q(panel::SwVersionLine(buffer.constData(), result)), line);
    }

    // Upload's line follows the scanner's modes: text only in ASCII mode 1, a stamp only in RTC
    // mode 1; a packet too short for its layout is shown whole as hexadecimal.
    void uploadLine_data() {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<int>("ascii");
        QTest::addColumn<int>("rtc");
        QTest::addColumn<QString>("line");
        // Two leading bytes, the data ABC, then four bytes that serve as the stamp only in RTC
        // mode 1. The type and stamp texts are passed in as N and S, so the line shows those
        // letters.
        const Bytes stamped{0, 2, 'A', 'B', 'C', 1, 2, 3, 4};
        QTest::newRow("text and stamp") << stamped << false << 1 << 1 << "Type N, ABC, TimeStamp S";
        // With RTC mode 0, the four trailing bytes stay in the data and reach the line as raw
        // control characters.
        QTest::newRow("no stamps: the last 4 bytes are text")
            << stamped << false << 1 << 0 << QString("Type N, ABC\x01\x02\x03\x04");
        QTest::newRow("hex data and stamp")
            << stamped << false << 0 << 1 << "Type N, hex 414243, TimeStamp S";
        QTest::newRow("hex data, no stamps")
            << stamped << false << 0 << 0 << "Type N, hex 41424301020304";
        // Negative mode results are expected to act as neither mode 1: hex data and no stamp.
        QTest::newRow("modes unknown: hex, no stamp")
            << stamped << false << -3 << -3 << "Type N, hex 41424301020304";
        QTest::newRow("data ends at a zero byte")
            << Bytes{0, 2, 'A', 0, 'C', 1, 2, 3, 4} << false << 1 << 1 << "Type N, A, TimeStamp S";
        // Six bytes are the two leading bytes plus a stamp, leaving no data, so the text between
        // the commas is empty.
        QTest::newRow("6 bytes: empty data")
            << Bytes{9, 3, 0x11, 0x22, 0x33, 0x44} << false << 1 << 1 << "Type N, , TimeStamp S";
        // Five bytes cannot hold two leading bytes and a four-byte stamp, so the whole packet is
        // shown as hex together with its length.
        QTest::newRow("5 bytes: too short for a stamp")
            << Bytes{0, 3, 1, 2, 3} << false << 1 << 1
            << "Packet too short to decode (5 bytes), hex 0003010203";
        QTest::newRow("2 bytes without stamps: empty data")
            << Bytes{0, 4} << false << 1 << 0 << "Type N, ";
        QTest::newRow("1 byte: no code type")
            << Bytes{7} << false << 1 << 0 << "Packet too short to decode (1 bytes), hex 07";
        // A cut packet loses its stamp even in RTC mode 1. All six bytes after the leading two are
        // data, followed by the marker.
        QTest::newRow("cut: no stamp, marked") << Bytes{0, 2, 'A', 'B', 'C', 'D', 'E', 'F'} << true
                                               << 1 << 1 << "Type N, ABCDEF [cut]";
    }
    void uploadLine() {
        QFETCH(Bytes, bytes);
        QFETCH(bool, cut);
        QFETCH(int, ascii);
        QFETCH(int, rtc);
        QFETCH(QString, line);
        const barcode::Layout layout = barcode::Decode(1, bytes, cut, ascii, rtc);
        QCOMPARE(QString::fromLatin1(panel::UploadLine(layout, rtc, "N", "S")), line);
    }

    // Packets read whole give all their data, however long: 94 bytes of 100, 244 of 250.
    void uploadLineOfLongPackets_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("100") << 100;
        QTest::newRow("101") << 101;
        QTest::newRow("250") << 250;
    }
    void uploadLineOfLongPackets() {
        QFETCH(int, length);
        // Two leading bytes and the four-byte stamp leave length - 6 bytes of data.
        const int dataBytes = length - 6;
        Bytes bytes{0, 1};
        QString data;
        for (int i = 0; i < dataBytes; ++i) {
            // The data cycles through 90 printable characters from '!', so no zero byte ends the
            // text early.
            bytes.push_back(static_cast<unsigned char>('!' + i % 90));
            data += QChar('!' + i % 90);
        }
        bytes.insert(bytes.end(), {0xDE, 0xAD, 0xBE, 0xEF});
        const barcode::Layout layout = barcode::Decode(1, bytes, false, 1, 1);
        QCOMPARE(Q(panel::UploadLine(layout, 1, "N", "S")), "Type N, " + data + ", TimeStamp S");
    }

    void rcvdLineOfCutPacket() {
        // The cut marker appears on the Rcvd line too, and the first byte is left out there as
        // well.
        QCOMPARE(Q(panel::RcvdLine(Bytes{0, 2, 'A'}, true)), QString("Rcvd:  02 41 [cut]"));
    }

    void rcvdLine_data() {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("line");
        QTest::newRow("1 byte") << Bytes{7} << 1 << "Rcvd:  ";
        QTest::newRow("3 bytes") << Bytes{7, 10, 255} << 3 << "Rcvd:  0A FF ";
        QTest::newRow("byte 0 never shown") << Bytes{0xEE, 0} << 2 << "Rcvd:  00 ";
    }
    void rcvdLine() {
        QFETCH(Bytes, bytes);
        QFETCH(int, length);
        QFETCH(QString, line);
        // Truncates or zero-pads the row's bytes to length, so length alone decides how many bytes
        // reach RcvdLine.
        bytes.resize(static_cast<std::size_t>(length));
        QCOMPARE(Q(panel::RcvdLine(bytes)), line);
    }

    // A packet read whole is shown whole, past the classic 100 bytes.
    void rcvdLineOfLongPacket() {
        const Bytes bytes(250, 0xC3);
        const std::string line = panel::RcvdLine(bytes);
        // The prefix is seven characters, and each byte after the first adds three: 7 + 3 * 249 =
        // 754 for 250 bytes.
        QCOMPARE(line.size(), std::size_t{7 + 3 * 249});
    }

    // What counts as shown: the same bytes, as often, from a scanner with the same Device ID.
    void shownBarcodes_data() {
        using Held = QList<std::optional<Bytes>>;
        QTest::addColumn<Bytes>("idNow");
        QTest::addColumn<Held>("held");
        QTest::addColumn<int>("notShown");
        // The three packets share their two leading and four trailing bytes, so only the letter
        // tells them apart.
        const Bytes a{0, 4, 'A', 1, 2, 3, 4}, b{0, 4, 'B', 1, 2, 3, 4}, c{0, 4, 'C', 1, 2, 3, 4};
        const Bytes id{1, 171}, otherId{1, 172};
        // Kept: reads of {a, b} and then {a, b, b} from the scanner with id.
        QTest::newRow("all shown") << id << Held{a, b} << 0;
        QTest::newRow("all shown, in another order") << id << Held{b, a} << 0;
        QTest::newRow("fewer than shown") << id << Held{b} << 0;
        QTest::newRow("a packet shown twice in one read, held twice") << id << Held{b, b} << 0;
        // No kept read held b more than twice, so the third copy counts as not shown.
        QTest::newRow("held three times, shown twice at most") << id << Held{b, b, b} << 1;
        QTest::newRow("one other barcode") << id << Held{a, c} << 1;
        QTest::newRow("a barcode gained") << id << Held{a, b, c} << 1;
        // A packet not read whole is not matched, so it counts as not shown.
        QTest::newRow("one not read whole") << id << Held{a, std::nullopt} << 1;
        QTest::newRow("the same barcodes, another Device ID") << otherId << Held{a, b} << 2;
        QTest::newRow("Device ID unreadable now") << Bytes{} << Held{a, b} << 2;
        QTest::newRow("nothing held") << id << Held{} << 0;
    }
    void shownBarcodes() {
        using Held = QList<std::optional<Bytes>>;
        QFETCH(Bytes, idNow);
        QFETCH(Held, held);
        QFETCH(int, notShown);
        const Bytes a{0, 4, 'A', 1, 2, 3, 4}, b{0, 4, 'B', 1, 2, 3, 4};
        panel::ShownBarcodes shown;
        QVERIFY(shown.Empty());
        shown.Keep({1, 171}, {a, b});
        // A second read from the same Device ID; rows such as {b, b} need this read to count b
        // twice.
        shown.Keep({1, 171}, {a, b, b});
        const std::vector<std::optional<Bytes>> now(held.begin(), held.end());
        QCOMPARE(shown.NotShown(idNow, now), notShown);
        // Forgotten, nothing counts as shown.
        shown.Forget();
        QVERIFY(shown.Empty());
        // After Forget, every held packet counts, so the result equals the number of packets held.
        QCOMPARE(shown.NotShown(idNow, now), static_cast<int>(now.size()));
    }

    // Another scanner's read replaces what was kept; a read whose Device ID could not be had
    // keeps nothing, as nothing could be matched to it.
    void shownBarcodesOfAnotherScanner() {
        const Bytes a{0, 4, 'A'}, b{0, 4, 'B'};
        panel::ShownBarcodes shown;
        shown.Keep({1}, {a});
        shown.Keep({2}, {b});
        // After Keep with Device ID 2, packet a from scanner 1 no longer counts as shown, and only
        // b counts for scanner 2.
        QCOMPARE(shown.NotShown({1}, {a}), 1);
        QCOMPARE(shown.NotShown({2}, {a, b}), 1);
        // An empty Device ID keeps none of the packets passed with it and also drops what was kept
        // before.
        shown.Keep({}, {a, b});
        QVERIFY(shown.Empty());
        QCOMPARE(shown.NotShown({}, {a}), 1);
    }

    // Clear asks unless every packet the scanner stores was shown whole; the count it names is
    // of those not shown, or "all" when the scanner's count could not be read.
    void clearQuestion_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("notShown");
        QTest::addColumn<QString>("question");
        // An empty QString marks the rows where no question is expected.
        const QString none;
        QTest::newRow("nothing stored") << 0 << 0 << none;
        QTest::newRow("all shown") << 2 << 0 << none;
        QTest::newRow("none shown") << 2 << 2 << "Erase 2 barcodes that have not been uploaded?";
        // The number asked about is notShown, not the stored count: with 3 stored and 1 not shown,
        // the question names 1.
        QTest::newRow("one not shown") << 3 << 1 << "Erase 1 barcodes that have not been uploaded?";
        // A negative count gives the word all in place of a number.
        QTest::newRow("count unreadable")
            << -3 << -3 << "Erase all barcodes that have not been uploaded?";
    }
    void clearQuestion() {
        QFETCH(int, count);
        QFETCH(int, notShown);
        QFETCH(QString, question);
        const auto asked = panel::ClearQuestion(count, notShown);
        QCOMPARE(asked ? Q(*asked) : QString(), question);
    }

    void noScanner() {
        // Only -9 means no scanner; zero, positive and other negative results must not.
        QVERIFY(panel::NoScanner(-9));
        for (int other : {0, 2, -1, -2, -3, -6, -11}) QVERIFY(!panel::NoScanner(other));
    }

    void clockLine_data() {
        QTest::addColumn<panel::Clock>("clock");
        QTest::addColumn<QString>("line");
        // Clock fields run seconds, minutes, hour, day, month and two-digit year, so {9, 5, 0, 7,
        // 3, 4} reads 12:05:09 AM 3/7/04.
        QTest::newRow("bytes 9 5 0 7 3 4")
            << panel::Clock{9, 5, 0, 7, 3, 4} << "Get Time Response 12:05:09 AM 3/7/04";
        // Hour 0 shows as 12 AM and hour 12 as 12 PM; hours 13 to 23 lose 12 and are PM.
        QTest::newRow("hour 12") << panel::Clock{0, 0, 12, 1, 1, 11}
                                 << "Get Time Response 12:00:00 PM 1/1/11";
        QTest::newRow("hour 13") << panel::Clock{59, 59, 13, 31, 12, 99}
                                 << "Get Time Response 1:59:59 PM 12/31/99";
        QTest::newRow("hour 23") << panel::Clock{1, 2, 23, 28, 2, 0}
                                 << "Get Time Response 11:02:01 PM 2/28/00";
        QTest::newRow("hour 11") << panel::Clock{1, 2, 11, 28, 2, 0}
                                 << "Get Time Response 11:02:01 AM 2/28/00";
        // Hours past 23 lose 12 just once, so 200 becomes 188 PM; zero day, month and year are
        // printed unchecked.
        QTest::newRow("out of range hour: one subtraction only")
            << panel::Clock{0, 0, 200, 0, 0, 0} << "Get Time Response 188:00:00 PM 0/0/00";
    }
    void clockLine() {
        QFETCH(panel::Clock, clock);
        QFETCH(QString, line);
        QCOMPARE(Q(panel::ClockLine(clock)), line);
    }

    void clockFromTexts_data() {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<panel::Clock>("clock");
        // Each text holds three two-digit fields separated by blanks. The time is given seconds
        // first and the date day first, so 05 30 14 is 14:30:05.
        QTest::newRow("14:30:05 on 28 Feb 2011")
            << "05 30 14"
            << "28 02 11" << true << panel::Clock{5, 30, 14, 28, 2, 11};
        QTest::newRow("midnight 1 Jan 2000")
            << "00 00 00"
            << "01 01 00" << true << panel::Clock{0, 0, 0, 1, 1, 0};
        // A one-digit field or a non-digit character empties the whole result.
        QTest::newRow("short text") << "05 30 1"
                                    << "28 02 11" << false << panel::Clock{};
        QTest::newRow("not digits") << "05 30 14"
                                    << "28 0x 11" << false << panel::Clock{};
    }
    void clockFromTexts() {
        QFETCH(QString, time);
        QFETCH(QString, date);
        QFETCH(bool, valid);
        QFETCH(panel::Clock, clock);
        const auto bytes = panel::ClockFromTexts(time.toStdString(), date.toStdString());
        QCOMPARE(bytes.has_value(), valid);
        if (bytes) QCOMPARE(*bytes, clock);
    }

    // A named holder says more than any code; without one the shared table's words stand.
    void reasonLine_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("holder");
        QTest::addColumn<QString>("line");
        QTest::newRow("no scanner") << -9 << QByteArray() << "Reason: no scanner in the cradle";
        QTest::newRow("silent") << -2 << QByteArray() << "Reason: the scanner did not answer";
        QTest::newRow("garbled") << -3 << QByteArray() << "Reason: a reply was garbled";
        // An empty, non-null holder gives the generic wording for -11, not an empty name.
        QTest::newRow("held, holder unknown")
            << -11 << QByteArray("") << "Reason: the port is held by another program";
        QTest::newRow("held, holder named") << -11 << QByteArray("PID 42 (minicom)")
                                            << "Reason: the port is held by PID 42 (minicom)";
        QTest::newRow("other code, holder named") << -6 << QByteArray("PID 42 (minicom)")
                                                  << "Reason: the port is held by PID 42 (minicom)";
        QTest::newRow("unknown code")
            << -99 << QByteArray() << "Reason: the library gave no reason";
    }
    void reasonLine() {
        QFETCH(int, result);
        QFETCH(QByteArray, holder);
        QFETCH(QString, line);
        // A null QByteArray becomes a null pointer, so the case with no holder is tested apart
        // from an empty string.
        const char* named = holder.isNull() ? nullptr : holder.constData();
        QCOMPARE(QString::fromStdString(panel::ReasonLine(result, named)), line);
    }

    void ctsText_data() {
        QTest::addColumn<bool>("portOpen");
        QTest::addColumn<int>("cts");
        QTest::addColumn<QString>("text");
        QTest::newRow("set") << true << 1 << "CTS: Set";
        // Any positive CTS value reads as Set, and negative values read as not available.
        QTest::newRow("any positive is set") << true << 7 << "CTS: Set";
        QTest::newRow("clear") << true << 0 << "CTS: Clear";
        QTest::newRow("not available") << true << -1 << "CTS: -";
        // With the port closed, the CTS value is ignored and a dash is shown.
        QTest::newRow("no port") << false << 1 << "CTS: -";
    }
    void ctsText() {
        QFETCH(bool, portOpen);
        QFETCH(int, cts);
        QFETCH(QString, text);
        QCOMPARE(QString(panel::CtsText(portOpen, cts)), text);
    }

    void modeTexts() {
        // Caption and panel name opposite modes: for false the panel says manual while the caption
        // offers Auto Read, and the reverse holds for true.
        QCOMPARE(QString(panel::ModeTextsFor(false).caption), QString("Auto Read"));
        QCOMPARE(QString(panel::ModeTextsFor(false).panel), QString("Manual TQ5218 Read Mode"));
        QCOMPARE(QString(panel::ModeTextsFor(true).caption), QString("Man. Read"));
        QCOMPARE(QString(panel::ModeTextsFor(true).panel), QString("Automatic TQ5218 Read Mode"));
    }
};

// No application object is created, since these cases call only formatting and counting functions
// and no widgets.
QTEST_APPLESS_MAIN(PanelLinesTest)
#include "panel_lines_test.moc"
