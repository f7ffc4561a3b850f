// Clear against the scanner emulator: before it erases barcodes the window has not shown whole
// since the port was opened, it asks, and No (the default) erases nothing.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "emulated_bench.h"

namespace {

const char kTwoPackets[] = R"({"packets": [
    {"code": 4, "data": "KIT-0001", "stamp": "2024-03-05 14:30:15"},
    {"code": 2, "data": "4006381333931", "stamp": "2024-03-05 14:31:02"}]})";
const char kEmptyCradle[] = R"({"docked": false})";

// What happens before the Clear under test.
enum Before { kNothing, kUpload, kUploadTwice, kUploadThenScan, kUploadClearScan, kUploadReopen };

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
        const QString three = "Erase 3 barcodes that have not been uploaded?";
        const QString all = "Erase all barcodes that have not been uploaded?";
        const QByteArray packets = kTwoPackets;
        QTest::newRow("not uploaded, No") << packets << +kNothing << no << two << cancelled << 2;
        QTest::newRow("not uploaded, Yes") << packets << +kNothing << yes << two << erased << 0;
        QTest::newRow("uploaded: no question") << packets << +kUpload << no << "" << erased << 0;
        QTest::newRow("uploaded twice: no question")
            << packets << +kUploadTwice << no << "" << erased << 0;
        QTest::newRow("gained a barcode after the upload, No")
            << packets << +kUploadThenScan << no << three << cancelled << 3;
        QTest::newRow("gained a barcode after the upload, Yes")
            << packets << +kUploadThenScan << yes << three << erased << 0;
        // A clear forgets what was read before it, as a new Open does.
        QTest::newRow("scanned after a clear, No")
            << packets << +kUploadClearScan << no << "Erase 1 barcodes that have not been uploaded?"
            << cancelled << 1;
        QTest::newRow("uploaded, then the port opened again, No")
            << packets << +kUploadReopen << no << two << cancelled << 2;
        QTest::newRow("count cannot be read, No")
            << QByteArray(kEmptyCradle) << +kNothing << no << all << cancelled << 0;
        QTest::newRow("count cannot be read, Yes")
            << QByteArray(kEmptyCradle) << +kNothing << yes << all
            << QStringList{"Attempting Clear Cmd", "Clear Response -9",
                           "Reason: no scanner in the cradle"}
            << 0;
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
        const int clearsBefore = bench.clears();
        const qsizetype mark = form.LogLines().size();

        const Asked asked = ClickClear(form, static_cast<QMessageBox::StandardButton>(answer));
        QCOMPARE(asked.question, question);
        if (!question.isEmpty()) QVERIFY(asked.noIsDefault);
        QCOMPARE(form.LogLines().mid(mark), lines);
        QCOMPARE(bench.packetsLeft(), std::size_t(left));
        const bool erasing = lines.first() == "Attempting Clear Cmd";
        QCOMPARE(bench.clears(), clearsBefore + (erasing && scenario == kTwoPackets ? 1 : 0));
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
