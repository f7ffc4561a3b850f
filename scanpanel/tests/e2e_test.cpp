// The program's window over the stand-in library and the scanner emulator on a pseudo-terminal:
// open, upload, clear, then a docking in automatic mode read by the callback; and what the log
// says when the cradle is empty, a packet comes garbled or another program holds the port.
#include <QApplication>
#include <QCalendarWidget>
#include <QDateTime>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTimeEdit>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "emulated_bench.h"
#include "port_access.h"

namespace {

// Docked with two packets. The test takes the scanner out and docks it again holding two new
// ones (kRedocked) at steps of its own: a timeline in time would race a loaded machine.
const char kScenario[] = R"({
  "device_id": [1, 171], "sw_version": "V3.01", "protocol": 1, "status": 0,
  "packets": [
    {"code": 4, "data": "KIT-0001", "stamp": "2024-03-05 14:30:15"},
    {"code": 2, "data": "4006381333931", "stamp": "2024-03-05 14:31:02"}
  ]
})";
const char kRedocked[] = R"({"packets": [
  {"code": 5, "data": "AB", "stamp": "2024-03-06 08:00:00"},
  {"code": 1, "data": "Z", "stamp": "2024-03-06 08:00:01"}
]})";

// Generous for a loaded machine: a wait ends as soon as its condition holds.
constexpr int kWaitMs = 30000;

QString RcvdLine(int code, const QByteArray& data, const char* stamp) {
    std::uint8_t bytes[4];
    if (!scan_StampBytes(stamp, bytes)) return "bad stamp";
    auto hex = [](int byte) {
        return QStringLiteral("%1 ").arg(byte, 2, 16, QChar('0')).toUpper();
    };
    QString line = "Rcvd:  " + hex(code);
    for (char c : data) line += hex(static_cast<unsigned char>(c));
    for (std::uint8_t b : bytes) line += hex(b);
    return line;
}

const QString kRedock = "Take the scanner out and dock it again to retry";

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
  private slots:
    void openUploadClearAndDock() {
        ScanScenario scenario;
        std::string error;
        QVERIFY2(scan_ParseScenario(kScenario, &scenario, &error), error.c_str());
        ScanSim sim(std::move(scenario));
        sim.start();
        ComLinkDir links;
        links.link(1, sim.slavePath());
        links.exportEnv();

        SystemBeep = [] {};
        EndProcess = [](int) {};
        auto form = std::make_unique<TForm1>();
        Form1 = form.get();
        auto dialog = std::make_unique<TdlgTime>();
        dlgTime = dialog.get();
        form->show();

        bool allOnMainThread = true;
        QObject::connect(form->Memo1->document(), &QTextDocument::contentsChanged, [&] {
            allOnMainThread = allOnMainThread && QThread::currentThread() == qApp->thread();
        });

        QCOMPARE(form->PanelText(0), QString("DLL Ver: 1.0.0"));
        form->btnOpen->click();
        form->btnUpload->click();
        form->btnClear->click();
        QCOMPARE(form->LogLines(),
                 (QStringList{"COM1 Opened", "Attempting UpLoad", "Upload Response 2",
                              "Device ID =  1 AB ", "Protocol =  1", "System Status =  0",
                              "SW Version = V3.01",
                              "Type Code 39, KIT-0001, TimeStamp 2024-03-05 14:30:15",
                              "Type EAN-13, 4006381333931, TimeStamp 2024-03-05 14:31:02",
                              "Attempting Clear Cmd", "Clear Response 0"}));
        QCOMPARE(form->PanelText(2), QString("COM1 Open"));
        QCOMPARE(sim.inspect([](ScanDevice& d, long) { return d.clears(); }), 1);
        QVERIFY(sim.inspect([](ScanDevice& d, long) { return d.packets().empty(); }));
        // A pseudo-terminal has no modem lines, so the line's state cannot be had.
        QTRY_COMPARE_WITH_TIMEOUT(form->PanelText(1), QString("CTS: -"), kWaitMs);

        // Switch on while the scanner is out, so the next docking is what calls back.
        ScanScenario redocked;
        QVERIFY2(scan_ParseScenario(kRedocked, &redocked, &error), error.c_str());
        ScanTimelineEvent takenOut;
        takenOut.docked = false;
        sim.inspect([&takenOut](ScanDevice& d, long) { d.apply(takenOut); });
        const qsizetype before = form->LogLines().size();
        // Clicked from the event loop, as a user's click is: automatic mode needs a running
        // loop to call back from.
        QTimer::singleShot(0, form->btnAuto, &QPushButton::click);
        QTRY_COMPARE_WITH_TIMEOUT(form->btnAuto->text(), QString("Man. Read"), kWaitMs);
        // Its presence requests have seen the empty cradle before the scanner comes back.
        auto presenceRequests = [&sim] {
            return sim.inspect([](ScanDevice& d, long) {
                return std::count(d.requests().begin(), d.requests().end(), "presence");
            });
        };
        const auto presenceBefore = presenceRequests();
        QTRY_VERIFY_WITH_TIMEOUT(presenceRequests() > presenceBefore, kWaitMs);
        QCOMPARE(form->LogLines().mid(before), QStringList{"Start Polling Response 0"});
        ScanTimelineEvent dockedAgain;
        dockedAgain.replacesPackets = true;
        dockedAgain.packets = redocked.packets;
        sim.inspect([&dockedAgain](ScanDevice& d, long) { d.apply(dockedAgain); });
        QTRY_COMPARE_WITH_TIMEOUT(form->LogLines().size(), before + 7, kWaitMs);
        QCOMPARE(form->LogLines().mid(before),
                 (QStringList{"Start Polling Response 0", "CallBack! Attempting UpLoad...",
                              "Upload Response 2", RcvdLine(5, "AB", "2024-03-06 08:00:00"),
                              RcvdLine(1, "Z", "2024-03-06 08:00:01"), "Attempting Clear",
                              "Clear Response 0"}));
        QVERIFY(allOnMainThread);
        QCOMPARE(sim.inspect([](ScanDevice& d, long) { return d.clears(); }), 2);
        QVERIFY(sim.inspect([](ScanDevice& d, long) { return d.packets().empty(); }));

        form->btnAuto->click();
        QCOMPARE(form->LogLines().last(), QString("Stop Polling Response 0"));
        dlgTime = nullptr;
        Form1 = nullptr;
    }

    // An empty cradle: no call shows a clock or a count, each says why it failed.
    void noScannerDocked() {
        Bench bench(R"({"docked": false})");
        QVERIFY(bench.parsed);
        TForm1& form = *bench.form;
        form.btnOpen->click();
        form.btnGetTime->click();
        form.btnUpload->click();
        // Nothing to erase: Clear asks nothing and says why, as Upload does.
        QCOMPARE(ClickClear(form, QMessageBox::Yes).question, QString());
        const QString why = "Reason: no scanner in the cradle";
        QCOMPARE(form.LogLines(),
                 (QStringList{"COM1 Opened", "Get Time Response -9", why, "Attempting UpLoad",
                              "Upload Response -9", why, "Clear Response -9", why}));
        QCOMPARE(bench.sim->inspect([](ScanDevice& d, long) { return d.clears(); }), 0);
        QCOMPARE(LastResult, -9);
    }

    // A docking whose packet reads garbled: nothing is erased, the log says why and what to
    // do, and the mode stays on.
    void garbledPacketInAutomaticMode() {
        Bench bench(R"({
          "docked": false, "faults": {"packet": "garbage"},
          "timeline": [{"at_ms": 1500, "docked": true, "packets": [
            {"code": 5, "data": "AB", "stamp": "2024-03-06 08:00:00"}]}]
        })");
        QVERIFY(bench.parsed);
        TForm1& form = *bench.form;
        form.show();
        form.btnOpen->click();
        QTimer::singleShot(0, form.btnAuto, &QPushButton::click);
        const QStringList expected = {
            "COM1 Opened",        "Start Polling Response 0",    "CallBack! Attempting UpLoad...",
            "Upload Response -3", "Reason: a reply was garbled", kRedock};
        QTRY_COMPARE_WITH_TIMEOUT(form.LogLines().size(), expected.size(), kWaitMs);
        QCOMPARE(form.LogLines(), expected);
        QVERIFY(Polling);
        QCOMPARE(form.btnAuto->text(), QString("Man. Read"));
        QCOMPARE(form.PanelText(3), QString("Automatic TQ5218 Read Mode"));
        QCOMPARE(bench.sim->inspect([](ScanDevice& d, long) { return d.clears(); }), 0);
        QCOMPARE(bench.sim->inspect([](ScanDevice& d, long) { return d.packets().size(); }),
                 std::size_t{1});
    }

    // Each Set Time proposes the date and time of its opening, not the start-up time nor the
    // last choice: Enter sets the scanner's clock to now.
    void setTimeProposesNow() {
        Bench bench("{}");
        QVERIFY2(bench.parsed, bench.error.c_str());
        TForm1& form = *bench.form;
        TdlgTime& dialog = *bench.dialog;
        auto scannerClock = [&bench] {
            return bench.sim->inspect([](ScanDevice& d, long ms) { return d.clockAt(ms); });
        };
        form.btnOpen->click();
        QTimer::singleShot(0, &dialog, [&dialog] {
            dialog.Calendar->setSelectedDate(QDate(2011, 2, 28));
            dialog.pckTime->setTime(QTime(14, 30, 5));
            dialog.OKBtn->click();
        });
        form.btnSetTime->click();
        QCOMPARE(scannerClock(), (std::vector<std::uint8_t>{5, 30, 14, 28, 2, 11}));

        auto toSeconds = [](const QDateTime& t) {
            return QDateTime(t.date(),
                             QTime(t.time().hour(), t.time().minute(), t.time().second()));
        };
        QDateTime proposed, after;
        QTimer::singleShot(0, &dialog, [&] {
            after = QDateTime::currentDateTime();
            proposed =
                toSeconds(QDateTime(dialog.Calendar->selectedDate(), dialog.pckTime->time()));
            QTest::keyClick(&dialog, Qt::Key_Return);
        });
        const QDateTime before = toSeconds(QDateTime::currentDateTime());
        form.btnSetTime->click();
        QVERIFY2(before <= proposed && proposed <= after,
                 qPrintable(proposed.toString(Qt::ISODate) + " not within " +
                            before.toString(Qt::ISODate) + " .. " + after.toString(Qt::ISODate)));
        const std::vector<std::uint8_t> sent = {
            static_cast<std::uint8_t>(proposed.time().second()),
            static_cast<std::uint8_t>(proposed.time().minute()),
            static_cast<std::uint8_t>(proposed.time().hour()),
            static_cast<std::uint8_t>(proposed.date().day()),
            static_cast<std::uint8_t>(proposed.date().month()),
            static_cast<std::uint8_t>(proposed.date().year() % 100)};
        QCOMPARE(scannerClock(), sent);
        QCOMPARE(form.LogLines(),
                 (QStringList{"COM1 Opened", "Set Time Response 0", "Set Time Response 0"}));
    }

    // Another program holds the port: Open fails and names it.
    void portHeldByAnotherProgram() {
        Bench bench("{}");
        QVERIFY(bench.parsed);
        QProcess holder;
        // flock(1) keeps the lock itself (-o: its command does not inherit it) until killed;
        // its command, cat, ends when our end of its input closes.
        holder.start("flock", {"-o", QString::fromStdString(bench.sim->slavePath()), "cat"});
        QVERIFY2(holder.waitForStarted(kWaitMs), "flock(1) from util-linux is needed");
        // The lock shows before flock has forked its command, and the forked child shares the
        // locked descriptor until it closes it just before it becomes cat: a kill in between
        // leaves the lock with that child. cat echoing a line proves the child let it go.
        holder.write("ready\n");
        QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine(), kWaitMs);
        QCOMPARE(holder.readLine(), QByteArray("ready\n"));
        char name[64] = "";
        QVERIFY(com_HolderName(1, name, sizeof name));
        const QString held = QStringLiteral("PID %1 (flock)").arg(holder.processId());
        QCOMPARE(QString::fromLatin1(name), held);

        TForm1& form = *bench.form;
        form.btnOpen->click();
        holder.kill();
        // Its descriptor, and so the lock, is gone once it has ended.
        QVERIFY(holder.waitForFinished(kWaitMs));
        QCOMPARE(form.LogLines(), (QStringList{"Attempt to open COM1 Failed",
                                               "Reason: the port is held by " + held}));
        QCOMPARE(LastResult, -11);
        QVERIFY(!PortOpen);
        QCOMPARE(form.PanelText(2), QString("No Open Port"));

        // Once the holder has gone the same port opens.
        form.btnOpen->click();
        QCOMPARE(form.LogLines().last(), QString("COM1 Opened"));
    }
};

QTEST_MAIN(EndToEndTest)
#include "e2e_test.moc"
