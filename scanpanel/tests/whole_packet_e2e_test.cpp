// Barcodes in the window, over the stand-in library and the scanner emulator: Upload and the
// automatic mode show and keep every packet whole, decoded by the scanner's modes, long (2D)
// ones and ones too short for their layout alike, and Save barcodes writes the rows
// scanlist --csv writes for the same scanner.
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "emulated_bench.h"
#include "process_run.h"

namespace {

// Packets of these lengths: byte 0, code type 8, the data, a 4-byte stamp.
const struct {
    int length;
    const char* stamp;
} kPackets[] = {{63, "2024-03-05 14:30:15"},
                {64, "2024-03-05 14:30:16"},
                {100, "2025-11-30 08:01:02"},
                {101, "2025-11-30 08:01:03"},
                {250, "2063-12-31 23:59:59"}};
const int kPacketCount = static_cast<int>(std::size(kPackets));
const QString kCodeName = "Code 93";  // the stand-in's name for code type 8

// Letters and digits that differ from packet to packet.
QByteArray DataOf(int length) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz";
    QByteArray data;
    for (int i = 0; i < length - 6; ++i) data += kChars[(i * 7 + length) % (sizeof kChars - 1)];
    return data;
}

std::string Scenario() {
    std::string packets;
    for (const auto& p : kPackets) {
        if (!packets.empty()) packets += ",";
        packets += R"({"code": 8, "data": ")" + DataOf(p.length).toStdString() +
                   R"(", "stamp": ")" + p.stamp + R"("})";
    }
    return R"({"packets": [)" + packets + "]}";
}

// What an upload logs for each packet.
QStringList TypeLines() {
    QStringList lines;
    for (const auto& p : kPackets)
        lines << "Type " + kCodeName + ", " + DataOf(p.length) + ", TimeStamp " + p.stamp;
    return lines;
}

// What the automatic mode logs for each: every byte after byte 0, stamp included.
QStringList RcvdLines() {
    QStringList lines;
    auto hex = [](int byte) {
        return QStringLiteral("%1 ").arg(byte, 2, 16, QChar('0')).toUpper();
    };
    for (const auto& p : kPackets) {
        std::uint8_t stamp[4];
        if (!scan_StampBytes(p.stamp, stamp)) return {"bad stamp"};
        QString line = "Rcvd:  " + hex(8);
        for (char c : DataOf(p.length)) line += hex(static_cast<unsigned char>(c));
        for (std::uint8_t b : stamp) line += hex(b);
        lines << line;
    }
    return lines;
}

// scanlist --csv over the same emulator, on the window's COM1; it erases nothing.
ProcessRun ScanlistCsv(Bench& bench) {
    ProcessOptions options;
    options.env = {"COM_PORT_DIR=" + bench.links.path()};
    return runProcess(SCANLIST_EXE, {"--csv", "--com", "1"}, options);
}

// Scanners of other modes and packets. Upload's line for each packet, after the identity lines.
struct ModesCase {
    const char* name;
    const char* scenario;
    QStringList lines;
};
const ModesCase kModesCases[] = {
    // No time stamps: the last 4 bytes are data, and a 2-byte packet is shown too.
    {"RTC mode 0",
     R"({"rtc_mode": 0, "packets": [{"code": 4, "data": "NOSTAMP-ABCDEFGH"},
                     {"code": 4, "data": "XY"}]})",
     {"Type Code 39, NOSTAMP-ABCDEFGH", "Type Code 39, XY"}},
    {"ASCII mode 0",
     R"({"ascii_mode": 0, "packets": [
                     {"code": 2, "data": "AB", "stamp": "2024-03-05 14:30:15"}]})",
     {"Type EAN-13, hex 4142, TimeStamp 2024-03-05 14:30:15"}},
    // Packets too short for a stamp, or for a code type: shown whole, never dropped.
    {"too short",
     R"({"packets": [[0, 4, 88], [7],
                     {"code": 4, "data": "OK", "stamp": "2024-03-05 14:30:15"}]})",
     {"Packet too short to decode (3 bytes), hex 000458",
      "Packet too short to decode (1 bytes), hex 07",
      "Type Code 39, OK, TimeStamp 2024-03-05 14:30:15"}},
};

// What the automatic mode logs for a packet: every byte after byte 0.
QString RcvdOf(const std::vector<std::uint8_t>& packet) {
    QString line = "Rcvd:  ";
    for (std::size_t i = 1; i < packet.size(); ++i)
        line += QStringLiteral("%1 ").arg(packet[i], 2, 16, QChar('0')).toUpper();
    return line;
}

QString gSavePath;

// Save barcodes into a file of its own; its bytes.
QByteArray SavedBarcodes(TForm1& form) {
    QTemporaryDir dir;
    gSavePath = dir.filePath("barcodes.csv");
    AskSaveFileName = [](QWidget*, const QString&, const QString&) { return gSavePath; };
    form.actSaveBarcodes->trigger();
    QFile file(gSavePath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<not saved>");
}

}  // namespace

class WholePacketTest : public QObject {
    Q_OBJECT
  private slots:
    void uploadThenSaveBarcodesEqualsScanlist() {
        Bench bench(Scenario());
        QVERIFY2(bench.parsed, bench.error.c_str());
        const ProcessRun listed = ScanlistCsv(bench);
        QCOMPARE(listed.exitCode, 0);
        TForm1& form = *bench.form;
        form.btnOpen->click();
        form.btnUpload->click();
        const QStringList lines = form.LogLines();
        QCOMPARE(lines.mid(0, 3),
                 (QStringList{"COM1 Opened", "Attempting UpLoad",
                              QStringLiteral("Upload Response %1").arg(kPacketCount)}));
        QCOMPARE(lines.mid(7), TypeLines());
        QCOMPARE(SavedBarcodes(form), QByteArray::fromStdString(listed.out));
        QCOMPARE(bench.clears(), 0);
    }

    // Each packet as the scanner's modes lay it out; the saved rows are scanlist's, and Clear
    // counts every packet shown, too short ones included, as shown.
    void modesUploadThenSaveEqualsScanlist_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < static_cast<int>(std::size(kModesCases)); ++i)
            QTest::newRow(kModesCases[i].name) << i;
    }
    void modesUploadThenSaveEqualsScanlist() {
        QFETCH(int, row);
        const ModesCase& c = kModesCases[row];
        Bench bench(c.scenario);
        QVERIFY2(bench.parsed, bench.error.c_str());
        const ProcessRun listed = ScanlistCsv(bench);
        QCOMPARE(listed.exitCode, 0);
        TForm1& form = *bench.form;
        form.btnOpen->click();
        form.btnUpload->click();
        QCOMPARE(form.LogLines().mid(7), c.lines);
        QCOMPARE(SavedBarcodes(form), QByteArray::fromStdString(listed.out));
        QCOMPARE(ClickClear(form, QMessageBox::No).question, QString());
        QCOMPARE(bench.clears(), 1);
    }

    // Automatic mode keeps the same fields as Upload: the saved rows are scanlist's too.
    void modesAutomaticThenSaveEqualsScanlist_data() { modesUploadThenSaveEqualsScanlist_data(); }
    void modesAutomaticThenSaveEqualsScanlist() {
        QFETCH(int, row);
        const ModesCase& c = kModesCases[row];
        Bench bench(c.scenario);
        QVERIFY2(bench.parsed, bench.error.c_str());
        const ProcessRun listed = ScanlistCsv(bench);
        QCOMPARE(listed.exitCode, 0);
        ScanScenario scenario;
        std::string error;
        QVERIFY(scan_ParseScenario(c.scenario, &scenario, &error));
        TForm1& form = *bench.form;
        form.show();
        form.btnOpen->click();
        QTimer::singleShot(0, form.btnAuto, &QPushButton::click);
        QStringList expected = {"COM1 Opened", "Start Polling Response 0",
                                "CallBack! Attempting UpLoad...",
                                QStringLiteral("Upload Response %1").arg(scenario.packets.size())};
        for (const auto& packet : scenario.packets) expected << RcvdOf(packet);
        expected << "Attempting Clear"
                 << "Clear Response 0";
        QTRY_COMPARE_WITH_TIMEOUT(form.LogLines().size(), expected.size(), 20000);
        QCOMPARE(form.LogLines(), expected);
        QCOMPARE(SavedBarcodes(form), QByteArray::fromStdString(listed.out));
    }

    // Read whole, every packet may be erased: the docking is read and cleared in one go.
    void automaticModeThenSaveBarcodesEqualsScanlist() {
        Bench bench(Scenario());
        QVERIFY2(bench.parsed, bench.error.c_str());
        const ProcessRun listed = ScanlistCsv(bench);
        QCOMPARE(listed.exitCode, 0);
        TForm1& form = *bench.form;
        form.show();
        form.btnOpen->click();
        // From the event loop, as a user's click: the library calls back from a running loop.
        QTimer::singleShot(0, form.btnAuto, &QPushButton::click);
        const QStringList expected =
            QStringList{"COM1 Opened", "Start Polling Response 0", "CallBack! Attempting UpLoad...",
                        QStringLiteral("Upload Response %1").arg(kPacketCount)} +
            RcvdLines() + QStringList{"Attempting Clear", "Clear Response 0"};
        QTRY_COMPARE_WITH_TIMEOUT(form.LogLines().size(), expected.size(), 20000);
        QCOMPARE(form.LogLines(), expected);
        QCOMPARE(bench.clears(), 1);
        QCOMPARE(bench.packetsLeft(), std::size_t{0});
        // Every field, as Upload keeps it.
        QCOMPARE(SavedBarcodes(form), QByteArray::fromStdString(listed.out));
    }
};

QTEST_MAIN(WholePacketTest)
#include "whole_packet_e2e_test.moc"
