// Long (2D) barcodes in the window, over the stand-in library and the scanner emulator: Upload
// and the automatic mode show and keep every packet whole, as scanlist --csv reads it.
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdint>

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

// scanlist --csv over the same emulator, as its COM2; it erases nothing.
ProcessRun ScanlistCsv(Bench& bench) {
    bench.links.link(2, bench.sim->slavePath());
    ProcessOptions options;
    options.env = {"COM_PORT_DIR=" + bench.links.path()};
    return runProcess(SCANLIST_EXE, {"--csv"}, options);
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

// The named columns of CSV rows (none of these fields is quoted).
QList<QStringList> Columns(const QByteArray& csv, const QList<int>& columns) {
    QList<QStringList> rows;
    for (const QString& row : QString::fromUtf8(csv).split("\r\n", Qt::SkipEmptyParts)) {
        const QStringList fields = row.split(',');
        QStringList picked;
        for (int c : columns) picked << fields.value(c);
        rows << picked;
    }
    return rows;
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
        // index, code, hex and cut: the columns the automatic mode fills.
        const QList<int> filled = {0, 1, 4, 6};
        QCOMPARE(Columns(SavedBarcodes(form), filled),
                 Columns(QByteArray::fromStdString(listed.out), filled));
    }
};

QTEST_MAIN(WholePacketTest)
#include "whole_packet_e2e_test.moc"
