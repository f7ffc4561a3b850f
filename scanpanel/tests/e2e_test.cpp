// The program's window over the stand-in library and the scanner emulator on a pseudo-terminal:
// open, upload, clear, then a docking in automatic mode read by the callback.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "main_form.h"
#include "pty_pair.h"
#include "scan_device.h"
#include "scan_sim.h"
#include "time_dialog.h"

namespace {

// Docked with two packets; taken out at 4 s and docked again at 6 s holding two new ones.
const char kScenario[] = R"({
  "device_id": [1, 171], "sw_version": "V3.01", "protocol": 1, "status": 0,
  "packets": [
    {"code": 4, "data": "KIT-0001", "stamp": "2024-03-05 14:30:15"},
    {"code": 2, "data": "4006381333931", "stamp": "2024-03-05 14:31:02"}
  ],
  "timeline": [
    {"at_ms": 4000, "docked": false},
    {"at_ms": 6000, "docked": true, "packets": [
      {"code": 5, "data": "AB", "stamp": "2024-03-06 08:00:00"},
      {"code": 1, "data": "Z", "stamp": "2024-03-06 08:00:01"}
    ]}
  ]
})";
constexpr long kUndockedAtMs = 4000;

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
        QTRY_COMPARE_WITH_TIMEOUT(form->PanelText(1), QString("CTS: -"), 3000);

        // Switch on while the scanner is out, so the next docking is what calls back.
        QVERIFY2(sim.inspect([](ScanDevice&, long ms) { return ms < kUndockedAtMs; }),
                 "the manual steps took too long for the timeline");
        QTRY_VERIFY_WITH_TIMEOUT(sim.inspect([](ScanDevice& d, long) { return !d.docked(); }),
                                 6000);
        const qsizetype before = form->LogLines().size();
        // Clicked from the event loop, as a user's click is: automatic mode needs a running
        // loop to call back from.
        QTimer::singleShot(0, form->btnAuto, &QPushButton::click);
        QTRY_COMPARE_WITH_TIMEOUT(form->btnAuto->text(), QString("Man. Read"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(form->LogLines().size(), before + 7, 10000);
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
};

QTEST_MAIN(EndToEndTest)
#include "e2e_test.moc"
