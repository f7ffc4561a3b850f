// Clear against the scanner emulator: before it erases barcodes the window has not shown whole
// since the port was opened, it asks, and No (the default) erases nothing. Shown means these
// very bytes from a scanner with this Device ID: a scanner swapped in the cradle is asked for.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "emulated_bench.h"

namespace {

const char kTwoPackets[] = R"({"device_id": [75, 83, 55, 5], "packets": [
    {"code": 4, "data": "OLD5-01", "stamp": "2024-03-05 14:30:15"},
    {"code": 4, "data": "OLD5-02", "stamp": "2024-03-05 14:31:02"}]})";
const char kEmptyCradle[] = R"({"docked": false})";
// The count's reply comes garbled: how many barcodes the scanner holds is not known.
const char kGarbledCount[] = R"({"packets": [{"code": 4, "data": "OLD5-01"}],
    "faults": {"count": "garbage"}})";

// What happens before the Clear under test. The scanner in the cradle changes at a step of the
// test's own, never at a time: a timeline in time would race a loaded machine.
enum Before {
    kNothing,
    kUpload,
    kUploadTwice,
    kUploadThenScan,
    kUploadClearScan,
    kUploadReopen,
    kUploadThenSwap,      // another scanner docked: as many barcodes, other ones
    kUploadThenOneOther,  // the same scanner, one barcode not the one shown
    kUploadThenOtherId,   // the same barcodes, on a scanner with another Device ID
    kUploadThenTakenOut,  // the cradle left empty
};

ScanTimelineEvent Docking(const char* scenarioJson) {
    ScanScenario scanner;
    std::string error;
    if (!scan_ParseScenario(scenarioJson, &scanner, &error)) qFatal("%s", error.c_str());
    ScanTimelineEvent docking;
    docking.replacesPackets = true;
    docking.packets = scanner.packets;
    docking.deviceId = scanner.deviceId;
    return docking;
}

// What the cradle holds after the upload, for the steps that change it.
ScanTimelineEvent ChangeAfterUpload(Before before) {
    switch (before) {
        case kUploadThenSwap:
            return Docking(R"({"device_id": [75, 83, 55, 6], "packets": [
                {"code": 4, "data": "NEW5-01", "stamp": "2024-03-06 09:00:00"},
                {"code": 4, "data": "NEW5-02", "stamp": "2024-03-06 09:00:01"}]})");
        case kUploadThenOneOther:
            return Docking(R"({"device_id": [75, 83, 55, 5], "packets": [
                {"code": 4, "data": "OLD5-01", "stamp": "2024-03-05 14:30:15"},
                {"code": 4, "data": "OLD5-03", "stamp": "2024-03-05 14:31:02"}]})");
        case kUploadThenOtherId:
            return Docking(R"({"device_id": [75, 83, 55, 6], "packets": [
                {"code": 4, "data": "OLD5-01", "stamp": "2024-03-05 14:30:15"},
                {"code": 4, "data": "OLD5-02", "stamp": "2024-03-05 14:31:02"}]})");
        default: {
            ScanTimelineEvent takenOut;
            takenOut.docked = false;
            return takenOut;
        }
    }
}

}  // namespace

class ClearTest : public QObject {
    Q_OBJECT
  private slots:
    void clear_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("left");
        const int yes = QMessageBox::Yes, no = QMessageBox::No;
        const QStringList erased = {"Attempting Clear Cmd", "Clear Response 0"};
        const QStringList cancelled = {"Clear cancelled"};
        const QString two = "Erase 2 barcodes that have not been uploaded?";
        const QString one = "Erase 1 barcodes that have not been uploaded?";
        const QString all = "Erase all barcodes that have not been uploaded?";
        const QByteArray packets = kTwoPackets;
        QTest::newRow("not uploaded, No") << packets << +kNothing << no << two << cancelled << 2;
        QTest::newRow("not uploaded, Yes") << packets << +kNothing << yes << two << erased << 0;
        QTest::newRow("uploaded: no question") << packets << +kUpload << no << "" << erased << 0;
        QTest::newRow("uploaded twice: no question")
            << packets << +kUploadTwice << no << "" << erased << 0;
        // The question names the barcodes not shown; Yes erases every one.
        QTest::newRow("gained a barcode after the upload, No")
            << packets << +kUploadThenScan << no << one << cancelled << 3;
        QTest::newRow("gained a barcode after the upload, Yes")
            << packets << +kUploadThenScan << yes << one << erased << 0;
        // A clear forgets what was read before it, as a new Open does.
        QTest::newRow("scanned after a clear, No")
            << packets << +kUploadClearScan << no << one << cancelled << 1;
        QTest::newRow("uploaded, then the port opened again, No")
            << packets << +kUploadReopen << no << two << cancelled << 2;
        // Another scanner in the cradle since the upload: its barcodes were never shown.
        QTest::newRow("another scanner, same count, No")
            << packets << +kUploadThenSwap << no << two << cancelled << 2;
        QTest::newRow("another scanner, same count, Yes")
            << packets << +kUploadThenSwap << yes << two << erased << 0;
        QTest::newRow("one barcode not the one shown, No")
            << packets << +kUploadThenOneOther << no << one << cancelled << 2;
        QTest::newRow("the same barcodes on another Device ID, No")
            << packets << +kUploadThenOtherId << no << two << cancelled << 2;
        // An empty cradle: nothing to ask, the log says why, and nothing is sent to erase.
        const QStringList noScanner = {"Clear Response -9", "Reason: no scanner in the cradle"};
        QTest::newRow("no scanner docked")
            << QByteArray(kEmptyCradle) << +kNothing << yes << "" << noScanner << 0;
        QTest::newRow("no scanner docked since the upload")
            << packets << +kUploadThenTakenOut << yes << "" << noScanner << 2;
        QTest::newRow("count cannot be read, No")
            << QByteArray(kGarbledCount) << +kNothing << no << all << cancelled << 1;
        QTest::newRow("count cannot be read, Yes")
            << QByteArray(kGarbledCount) << +kNothing << yes << all << erased << 0;
    }
    void clear() {
        QFETCH(QByteArray, scenario);
        QFETCH(int, before);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(QStringList, lines);
        QFETCH(int, left);
        Bench bench(scenario.toStdString());
        QVERIFY2(bench.parsed, bench.error.c_str());
        TForm1& form = *bench.form;
        form.btnOpen->click();
        if (before != kNothing) form.btnUpload->click();
        if (before == kUploadTwice) form.btnUpload->click();
        if (before == kUploadClearScan) {
            QCOMPARE(ClickClear(form, QMessageBox::No).question, QString());
            QCOMPARE(bench.packetsLeft(), std::size_t{0});
        }
        if (before == kUploadThenScan || before == kUploadClearScan) {
            bench.sim->inspect([](ScanDevice& d, long) {
                d.scan({0, 5, 'N', 'E', 'W', 0x60, 0xCA, 0xE7, 0x8F});
                return 0;
            });
        }
        if (before == kUploadReopen) form.btnOpen->click();
        if (before >= kUploadThenSwap) {
            const ScanTimelineEvent change = ChangeAfterUpload(static_cast<Before>(before));
            bench.sim->inspect([&change](ScanDevice& d, long) { d.apply(change); });
        }
        const int clearsBefore = bench.clears();
        const qsizetype mark = form.LogLines().size();

        const Asked asked = ClickClear(form, static_cast<QMessageBox::StandardButton>(answer));
        QCOMPARE(asked.question, question);
        if (!question.isEmpty()) QVERIFY(asked.noIsDefault);
        QCOMPARE(form.LogLines().mid(mark), lines);
        QCOMPARE(bench.packetsLeft(), std::size_t(left));
        const bool erasing = lines.first() == "Attempting Clear Cmd";
        QCOMPARE(bench.clears(), clearsBefore + (erasing ? 1 : 0));
    }

    // Automatic mode erases only what it read whole at this docking: a scanner swapped in
    // while the callback pauses keeps its barcodes, and the log says so.
    void automaticModeKeepsAScannerSwappedInDuringItsPause() {
        // The swap waits until the host has read both packets and then said nothing for
        // 200 ms: inside the callback's 750 ms of pauses, however late a loaded machine runs.
        Bench bench(R"({"device_id": [75, 83, 55, 5], "packets": [
            {"code": 4, "data": "OLD5-01", "stamp": "2024-03-05 14:30:15"},
            {"code": 4, "data": "OLD5-02", "stamp": "2024-03-05 14:31:02"}],
          "timeline": [{"after": "packet", "after_count": 2, "quiet_ms": 200,
            "device_id": [75, 83, 55, 6], "packets": [
            {"code": 4, "data": "NEW5-01", "stamp": "2024-03-06 09:00:00"},
            {"code": 4, "data": "NEW5-02", "stamp": "2024-03-06 09:00:01"}]}]})");
        QVERIFY2(bench.parsed, bench.error.c_str());
        TForm1& form = *bench.form;
        form.show();
        form.btnOpen->click();
        // From the event loop, as a user's click: the library calls back from a running loop.
        QTimer::singleShot(0, form.btnAuto, &QPushButton::click);
        const QString redock = "Take the scanner out and dock it again to retry";
        QTRY_VERIFY_WITH_TIMEOUT(
            form.LogLines().contains(redock) || form.LogLines().contains("Clear Response 0"),
            30000);
        const QStringList lines = form.LogLines();
        QCOMPARE(lines.mid(0, 4),
                 (QStringList{"COM1 Opened", "Start Polling Response 0",
                              "CallBack! Attempting UpLoad...", "Upload Response 2"}));
        QVERIFY2(lines.value(4).startsWith("Rcvd:  04 4F 4C 44 35 2D 30 31 "),
                 qPrintable(lines[4]));
        QVERIFY2(lines.value(5).startsWith("Rcvd:  04 4F 4C 44 35 2D 30 32 "),
                 qPrintable(lines[5]));
        QCOMPARE(lines.mid(6),
                 (QStringList{"Not Cleared - 2 of 2 packets in the cradle were not read", redock}));
        QCOMPARE(bench.clears(), 0);
        QCOMPARE(bench.packetsLeft(), std::size_t{2});
        // Nor does a Clear by hand take the new scanner's barcodes for the ones shown.
        form.btnAuto->click();
        QCOMPARE(ClickClear(form, QMessageBox::No).question,
                 QString("Erase 2 barcodes that have not been uploaded?"));
        QCOMPARE(bench.clears(), 0);
    }

    // Tab from Open goes to Clear, Space clicks it, and Enter on the question answers No.
    void keyboardTabSpaceEnterKeepsTheBarcodes() {
        Bench bench(kTwoPackets);
        QVERIFY2(bench.parsed, bench.error.c_str());
        TForm1& form = *bench.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.btnOpen->setFocus();
        QTest::keyClick(form.btnOpen, Qt::Key_Space);
        QCOMPARE(form.LogLines(), QStringList{"COM1 Opened"});
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.btnClear);

        QString question;
        QString focusedButton;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;  // nothing asked: the checks below fail
            // Should Enter not end it, end it with neither answer so the test fails.
            // (Deadlines long enough for a loaded machine.)
            QTimer::singleShot(30000, box, [box] { box->done(-1); });
            // The keys go where the user's would: to the question once it is the active window.
            if (!QTest::qWaitFor([box] { return QApplication::activeWindow() == box; }, 30000))
                return;
            question = box->text();
            auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
            focusedButton = focused != nullptr ? focused->text() : QString("<none>");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        QTest::keyClick(form.btnClear, Qt::Key_Space);
        QCOMPARE(question, QString("Erase 2 barcodes that have not been uploaded?"));
        QCOMPARE(focusedButton.remove('&'), QString("No"));
        QCOMPARE(form.LogLines(), (QStringList{"COM1 Opened", "Clear cancelled"}));
        QCOMPARE(bench.clears(), 0);
        QCOMPARE(bench.packetsLeft(), std::size_t{2});
    }
};

QTEST_MAIN(ClearTest)
#include "clear_e2e_test.moc"
