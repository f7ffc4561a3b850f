// Main window: start state, layout, port box, Open, Upload, Clear and Exit over the double.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "clear_question.h"
#include "denied_port.h"
#include "ksl7_double.h"
#include "panel_fixture.h"

namespace {

// A scenario whose identity, protocol, status and version queries all answer, and whose scanner
// stores text with time stamps (ASCII and RTC mode 1).
const char* const kInfoResults =
    R"("ksl7GetDeviceId": 2, "ksl7GetProtocol": 1, "ksl7GetSystemStatus": 0, "ksl7GetSwVersion": 5,)"
    R"( "ksl7GetASCIIMode": 1, "ksl7GetRTCMode": 1)";
// The four lines Upload logs when the identity queries answer as kInfoResults sets them; the
// device id [1, 171] from UploadScenario appears as "1 AB", the second byte in hexadecimal (171 is
// 0xAB).
const QStringList kInfoLines = {"Device ID =  1 AB ", "Protocol =  1", "System Status =  0",
                                "SW Version = V2.10"};
// The double's record of those four queries, in the order Upload makes them and with the arguments
// the double logs; every test that reaches the info stage expects them right after ksl7ReadData().
const QStringList kInfoCalls = {"ksl7GetDeviceId(9)", "ksl7GetProtocol()", "ksl7GetSystemStatus()",
                                "ksl7GetSwVersion(9)"};
// Asked once a read returned packets: they say how the packets are laid out.
const QStringList kModeCalls = {"ksl7GetASCIIMode()", "ksl7GetRTCMode()"};

// Builds a double scenario whose ksl7ReadData returns count and whose packets array is packets.
// extraResults is spliced in before the closing brace of "results": text starting with ", " adds
// one more fixed result (e.g. ksl7GetPacket 5000), while text starting with "}, " closes "results"
// early and opens "results_seq", which the following "}" then closes, so the JSON stays well
// formed.
QByteArray UploadScenario(int count, const QByteArray& packets,
                          const QByteArray& extraResults = {}) {
    // UploadScenario(0, "") yields ksl7ReadData 0 with "packets": [], so no packet or mode query
    // follows.
    return QByteArray(R"({"results": {"ksl7ReadData": )") + QByteArray::number(count) + ", " +
           kInfoResults + extraResults + R"(}, "device_id": [1, 171], "sw_version": "V2.10",)" +
           R"( "stamp_text": "03/07/04 00:05:09", "code_names": {"3": "Code 39", "15": "Unknown"},)" +
           R"( "packets": [)" + packets + "]}";
}

// A packet read whole: its length asked, then read with at least the classic 100 bytes.
QStringList ReadCalls(int index, int capacity = 100) {
    // The first call, with capacity 0, asks the packet's length; the second reads it. ReadCalls(1)
    // gives "ksl7GetPacket(1,0)" then "ksl7GetPacket(1,100)".
    return {QStringLiteral("ksl7GetPacket(%1,0)").arg(index),
            QStringLiteral("ksl7GetPacket(%1,%2)").arg(index).arg(capacity)};
}

// A packet decoded in full adds a stamp-to-text call and a code-type lookup; code is the number
// the lookup is made with, which can differ from the packet's code byte (see the row "code type 16
// named as 15").
QStringList PacketCalls(int index, int code, int capacity = 100) {
    return ReadCalls(index, capacity) +
           QStringList{"ksl7TimeStamp2Str(29)", QStringLiteral("ksl7GetCodeType(%1,39)").arg(code)};
}

// A packet of n bytes: byte 0, code type, data 'a', 'b', ... and a 4-byte stamp.
QByteArray PacketJson(int n, int code) {
    // Two head bytes, n - 6 data bytes and four stamp bytes make n in all; data runs from '!' (33)
    // through 90 printable values and wraps. PacketJson(8, 3) is [0,3,33,34,1,2,3,4].
    QByteArray json = "[0," + QByteArray::number(code);
    for (int i = 2; i < n - 4; ++i) json += "," + QByteArray::number('!' + (i - 2) % 90);
    return json + ",1,2,3,4]";
}

// Matches the data bytes PacketJson writes, so DataText(n - 6) is the text shown for a
// PacketJson(n) packet; DataText(3) is "!\"#".
QString DataText(int count) {
    QString text;
    for (int i = 0; i < count; ++i) text += QChar('!' + i % 90);
    return text;
}

}  // namespace

// Each test builds its own PanelFixture over the library double and checks the log, the double's
// call record and the globals PortIndex, PortOpen, Polling and LastResult that the form keeps.
class FormTest : public QObject {
    Q_OBJECT
  private slots:
    // Construction may make one library call, the DLL version query, and starts the one-second
    // Timer1; no port is open and the time dialog stays hidden.
    void startState() {
        PanelFixture f(R"({"dll_version": "1.0.3"})");
        TForm1& form = f.form();
        QCOMPARE(form.LogLines(), QStringList());
        QCOMPARE(form.cbPortID->currentText(), QString("COM1"));
        QCOMPARE(form.cbPortID->count(), 16);
        QCOMPARE(form.cbPortID->itemText(15), QString("COM16"));
        QCOMPARE(PortIndex, 0);
        QVERIFY(!PortOpen);
        QVERIFY(!Polling);
        QCOMPARE(form.PanelText(0), QString("DLL Ver: 1.0.3"));
        QCOMPARE(form.PanelText(1), QString());
        QCOMPARE(form.PanelText(2), QString("No Open Port"));
        QCOMPARE(form.PanelText(3), QString("Manual TQ5218 Read Mode"));
        QCOMPARE(form.PanelText(4), QString());
        QCOMPARE(form.btnAuto->text(), QString("Auto Read"));
        QCOMPARE(PanelFixture::Calls(), QStringList{"ksl7GetDllVersion(20)"});
        QVERIFY(form.Timer1->isActive());
        QCOMPARE(form.Timer1->interval(), 1000);
        QVERIFY(!f.dialog().isVisible());
    }

    // The panel shows the written version, "XXX" when the call succeeds without text, and nothing
    // at all when the call returns a negative result.
    void dllVersionPanel_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QString>("panel");
        QTest::newRow("version written")
            << QByteArray(R"({"dll_version": "2.1"})") << "DLL Ver: 2.1";
        QTest::newRow("success without text") << QByteArray("{}") << "DLL Ver: XXX";
        QTest::newRow("negative result")
            << QByteArray(R"({"dll_version": "2.1", "results": {"ksl7GetDllVersion": -1}})") << "";
    }
    void dllVersionPanel() {
        QFETCH(QByteArray, scenario);
        QFETCH(QString, panel);
        PanelFixture f(scenario.constData());
        QCOMPARE(f.form().PanelText(0), panel);
    }

    // Sizes and positions are the design's; equal minimum and maximum sizes mean the window cannot
    // be resized.
    void layout() {
        PanelFixture f;
        TForm1& form = f.form();
        QCOMPARE(form.windowTitle(), QString("Quillon TQ5218 Demo"));
        QCOMPARE(form.size(), QSize(586, 179));
        QCOMPARE(form.minimumSize(), form.maximumSize());
        const struct {
            QWidget* control;
            QRect geometry;
        } table[] = {
            {form.cbPortID, {32, 24, 81, 21}},   {form.btnGetTime, {32, 56, 81, 25}},
            {form.btnSetTime, {32, 88, 81, 25}}, {form.btnAuto, {32, 120, 81, 25}},
            {form.btnOpen, {128, 24, 75, 25}},   {form.btnUpload, {128, 56, 75, 25}},
            {form.btnClear, {128, 88, 75, 25}},  {form.btnExit, {128, 120, 75, 25}},
            {form.Memo1, {216, 24, 345, 121}},   {form.sBar1, {0, 160, 586, 19}},
        };
        for (const auto& row : table) QCOMPARE(row.control->geometry(), row.geometry);
        // Design widths of the five status panels, left to right.
        const int widths[5] = {100, 100, 100, 170, 50};
        for (int i = 0; i < 5; ++i) QCOMPARE(form.sBarPanels[i]->width(), widths[i]);
        QCOMPARE(form.Label1->text(), QString("Comm Port"));
        // The label sizes itself to its caption, at least 51 x 13 as designed.
        QCOMPARE(form.Label1->pos(), QPoint(40, 8));
        QCOMPARE(form.Label1->height(), 13);
        // The label may grow past its design width of 51 when its caption needs more, but never
        // shrinks below it.
        QVERIFY(form.Label1->width() >= std::max(51, form.Label1->sizeHint().width()));
        QVERIFY(form.cbPortID->isEditable());
        QVERIFY(!form.Memo1->isReadOnly());
    }

    // Every status panel reads whole: at least its design width and what its text asks for, with
    // the design's font and larger ones; the status bar and the window grow to hold them.
    void statusPanelsReadWhole_data() {
        // Each row sets the font's pixel size; 0 keeps the form's own font.
        QTest::addColumn<int>("pixels");  // 0: the design's font
        QTest::newRow("design font") << 0;
        QTest::newRow("16 px") << 16;
        QTest::newRow("22 px") << 22;
    }
    // Open, automatic mode and a direct Timer1Timer call fill the panels with their longest texts
    // without waiting for the timer to fire.
    void statusPanelsReadWhole() {
        QFETCH(int, pixels);
        PanelFixture f(R"({"dll_version": "1.0.0"})");
        TForm1& form = f.form();
        if (pixels > 0) {
            QFont font = form.font();
            font.setPixelSize(pixels);
            form.setFont(font);
        }
        form.btnOpen->click();
        form.btnAuto->click();  // the longest text: "Automatic TQ5218 Read Mode"
        form.Timer1Timer();
        form.show();
        // Waiting until the window is exposed lets layout settle, so the geometries read below are
        // final.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const int designWidths[5] = {100, 100, 100, 170, 50};
        int right = 0;
        for (int i = 0; i < 5; ++i) {
            const QLabel* panel = form.sBarPanels[i];
            if (i < 4) QVERIFY2(!panel->text().isEmpty(), qPrintable(QString::number(i)));
            QVERIFY(panel->width() >= designWidths[i]);
            QVERIFY2(panel->width() >= panel->sizeHint().width(),
                     qPrintable(panel->text() + QStringLiteral(": %1 < %2")
                                                    .arg(panel->width())
                                                    .arg(panel->sizeHint().width())));
            // The design's own panel leaves out the last pixel row of its text's leading.
            QVERIFY2(panel->height() + 1 >= panel->fontMetrics().height() + 2 * panel->frameWidth(),
                     qPrintable(QStringLiteral("%1 < %2 + 2 * %3, bar %4")
                                    .arg(panel->height())
                                    .arg(panel->fontMetrics().height())
                                    .arg(panel->frameWidth())
                                    .arg(form.sBar1->height())));
            // right holds the previous panel's last pixel column, as QRect::right() gives it.
            QVERIFY2(panel->geometry().left() >= right,  // none overlaps the one before
                     qPrintable(QStringLiteral("panel %1 at %2, the one before ends at %3, bar %4")
                                    .arg(i)
                                    .arg(panel->geometry().left())
                                    .arg(right)
                                    .arg(form.sBar1->width())));
            // Kept for the next panel's check and, after the loop, for the bar-width check.
            right = panel->geometry().right();
        }
        // The last panel must end inside the bar, and the bar inside the window; only with the
        // design's font is the window expected at its design size, since larger fonts make it
        // grow.
        QVERIFY(right < form.sBar1->width());
        QVERIFY(form.rect().contains(form.sBar1->geometry()));
        if (pixels == 0) QCOMPARE(form.size(), QSize(586, 179));  // the design's, with its font
        // SCANPANEL_SHOT_DIR is a build-time path; mkpath creates it if missing so the screenshot
        // for each font row can be saved.
        QDir().mkpath(SCANPANEL_SHOT_DIR);
        form.grab().save(
            QStringLiteral(SCANPANEL_SHOT_DIR "/scanpanel_status_%1px.png").arg(pixels));
    }

    // FocusOrder walks the tab chain starting at Memo1; the expected list is the design's tab
    // order.
    void focusOrder() {
        PanelFixture f;
        TForm1& form = f.form();
        const QList<QWidget*> expected = {form.Memo1,      form.btnOpen,    form.btnClear,
                                          form.btnUpload,  form.btnExit,    form.cbPortID,
                                          form.btnGetTime, form.btnSetTime, form.btnAuto};
        QCOMPARE(FocusOrder(form.Memo1, expected), expected);
    }

    // Every handler that talks to the scanner refuses without an open port and calls nothing.
    void noPort_data() {
        // button is the object name looked up with findChild; line is the one log line the refusal
        // writes.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("line");
        QTest::newRow("Upload") << "btnUpload"
                                << "Cannot Upload - No Open Port";
        QTest::newRow("Clear") << "btnClear"
                               << "Cannot Clear - No Open Port";
        QTest::newRow("Get Time") << "btnGetTime"
                                  << "Cannot Get Data - No Open Port";
        QTest::newRow("Set Time") << "btnSetTime"
                                  << "Error - No Open Port";
        QTest::newRow("Auto Read") << "btnAuto"
                                   << "Error - No Open Port";
    }
    // Load after construction clears the call record, so the empty Calls() below shows the click
    // itself reached no library function.
    void noPort() {
        QFETCH(QString, button);
        QFETCH(QString, line);
        PanelFixture f;
        f.Load("{}");
        // A dialog shown by mistake would block; close it and fail.
        bool dialogShown = false;
        // A modal dialog would block click(); this timer then fires inside the dialog's loop and
        // closes it. Its context is the fixture's dialog, so if no dialog appears the timer dies
        // with the fixture and never touches these locals.
        QTimer::singleShot(200, &f.dialog(), [&] {
            if (f.dialog().isVisible()) {
                dialogShown = true;
                f.dialog().OKBtn->click();
            }
        });
        auto* pressed = f.form().findChild<QPushButton*>(button);
        QVERIFY(pressed);
        pressed->click();
        QCOMPARE(f.form().LogLines(), QStringList{line});
        QCOMPARE(PanelFixture::Calls(), QStringList());
        QVERIFY(!dialogShown);
        QCOMPARE(f.form().btnAuto->text(), QString("Auto Read"));
        QCOMPARE(f.form().PanelText(3), QString("Manual TQ5218 Read Mode"));
        QVERIFY(!Polling);
    }

    // entry is the combo index, which is also the argument ksl7Init receives (COM3 is index 2);
    // result is what the double returns.
    void open_data() {
        QTest::addColumn<int>("entry");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("panel");
        QTest::newRow("COM3 opens") << 2 << 0 << QStringList{"COM3 Opened"} << "COM3 Open";
        QTest::newRow("COM16 opens") << 15 << 0 << QStringList{"COM16 Opened"} << "COM16 Open";
        QTest::newRow("COM3 fails")
            << 2 << -6
            << QStringList{"Attempt to open COM3 Failed",
                           "Reason: the port does not exist or cannot be opened"}
            << "No Open Port";
        // No holder can be named here (the port is not there), so the table's words stand.
        QTest::newRow("COM3 held") << 2 << -11
                                   << QStringList{"Attempt to open COM3 Failed",
                                                  "Reason: the port is held by another program"}
                                   << "No Open Port";
        QTest::newRow("positive result fails")
            << 0 << 1
            << QStringList{"Attempt to open COM1 Failed", "Reason: the library gave no reason"}
            << "No Open Port";
    }
    // Every Open here reaches only the double, which answers with result; the port directory is
    // pointed at a missing path so the reason lines fall back to the fixed wording.
    void open() {
        QFETCH(int, entry);
        QFETCH(int, result);
        QFETCH(QStringList, lines);
        QFETCH(QString, panel);
        // Ports that are not there: no holder or missing right can be found for them.
        qputenv("COM_PORT_DIR", "/nonexistent");
        PanelFixture f;
        TForm1& form = f.form();
        form.cbPortID->setFocus();
        form.cbPortID->setCurrentIndex(entry);
        // setCurrentIndex does not emit activated, which Qt raises only for user choices, so it is
        // emitted by hand; the choice logs the port name first.
        emit form.cbPortID->activated(entry);  // as the operator's choice from the list
        // Loading after the choice clears the call record, leaving only ksl7Init in it.
        f.Load(QByteArray(R"({"results": {"ksl7Init": )" + QByteArray::number(result) + "}}")
                   .constData());
        form.btnOpen->click();
        // Unset before any check, since a failing QCOMPARE returns at once and would leave the
        // variable set for later tests.
        qunsetenv("COM_PORT_DIR");
        QCOMPARE(form.LogLines(), QStringList{form.cbPortID->itemText(entry)} + lines);
        QCOMPARE(PanelFixture::Calls(), QStringList{QStringLiteral("ksl7Init(%1)").arg(entry)});
        QCOMPARE(form.PanelText(2), panel);
        // Only 0 opens the port; the positive result 1 counts as a failure like the negative ones.
        QCOMPARE(PortOpen, result == 0);
        QCOMPARE(LastResult, result);
    }

    // results_seq makes the first ksl7Init return 0 and the second -8; the failed reopen clears
    // PortOpen, so Upload refuses without calling the library.
    void failedOpenAfterGoodOne() {
        PanelFixture f(R"({"results_seq": {"ksl7Init": [0, -8]}})");
        TForm1& form = f.form();
        form.btnOpen->click();
        QVERIFY(PortOpen);
        form.btnOpen->click();
        QVERIFY(!PortOpen);
        form.btnUpload->click();
        QCOMPARE(form.LogLines(),
                 (QStringList{"COM1 Opened", "Attempt to open COM1 Failed",
                              "Reason: the system could not read or write the port",
                              "Cannot Upload - No Open Port"}));
        QCOMPARE(PanelFixture::Calls(),
                 (QStringList{"ksl7GetDllVersion(20)", "ksl7Init(0)", "ksl7Init(0)"}));
        QCOMPARE(form.PanelText(2), QString("No Open Port"));
    }

    // A port the user may not open: the result line as always, then why and what to do.
    void failedOpenForWantOfRights() {
        // A COM2 the test user is not allowed to open; its directory replaces the port directory
        // so the form's own check finds it.
        DeniedComPort port(2);
        qputenv("COM_PORT_DIR", QByteArray::fromStdString(port.dir()));
        PanelFixture f(R"({"results": {"ksl7Init": -6}})");
        TForm1& form = f.form();
        form.cbPortID->setCurrentIndex(1);
        emit form.cbPortID->activated(1);
        {
            // Open runs under AsNobody only within this block, so the identity is back before the
            // checks.
            DeniedComPort::AsNobody nobody;
            form.btnOpen->click();
        }
        qunsetenv("COM_PORT_DIR");
        QCOMPARE(form.LogLines(),
                 (QStringList{"COM2", "Attempt to open COM2 Failed",
                              "Reason: the port does not exist or cannot be opened",
                              QString::fromStdString(port.path()) +
                                  ": permission denied; serial ports need membership of the "
                                  "dialout group"}));
        QCOMPARE(form.PanelText(2), QString("No Open Port"));
        QVERIFY(!PortOpen);
    }

    // Typing so that no entry matches gives position -1 and an empty line; Open passes -1.
    void typedPortText() {
        // Typing "X" over the whole text matches no entry, so PortIndex becomes -1 and the empty
        // current text is logged as the choice; the double answers Open's ksl7Init(-1) with -1.
        PanelFixture f(R"({"results": {"ksl7Init": -1}})");
        TForm1& form = f.form();
        QLineEdit* edit = form.cbPortID->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, "X");
        QCOMPARE(PortIndex, -1);
        QCOMPARE(form.LogLines(), QStringList{""});
        form.btnOpen->click();
        QCOMPARE(form.LogLines(),
                 (QStringList{"", "Attempt to open  Failed", "Reason: no port is open"}));
        QCOMPARE(PanelFixture::Calls(), (QStringList{"ksl7GetDllVersion(20)", "ksl7Init(-1)"}));
        // Typing an entry's text again selects it.
        edit->selectAll();
        QTest::keyClicks(edit, "COM2");
        QCOMPARE(PortIndex, 1);
        QCOMPARE(form.LogLines().last(), QString("COM2"));
    }

    // Another choice is only logged; the port opened before stays in use until the next Open.
    void choiceKeepsOpenPort() {
        // The scenario is loaded again after Open to clear the call record, and Mark makes
        // NewLines show only what follows.
        PanelFixture f(R"({"results": {"ksl7ReadData": -1}})");
        TForm1& form = f.form();
        form.btnOpen->click();
        f.Load(R"({"results": {"ksl7ReadData": -1}})");
        f.Mark();
        form.cbPortID->setFocus();
        // Down moves the choice to COM2; that choice is logged, while Upload still reads through
        // the COM1 opened before.
        QTest::keyClick(form.cbPortID, Qt::Key_Down);
        QCOMPARE(form.cbPortID->currentText(), QString("COM2"));
        QCOMPARE(PortIndex, 1);
        QVERIFY(PortOpen);
        QCOMPARE(form.PanelText(2), QString("COM1 Open"));
        form.btnUpload->click();
        QCOMPARE(f.NewLines(), (QStringList{"COM2", "Attempting UpLoad", "Upload Response -1",
                                            "Reason: no port is open"}));
        QCOMPARE(PanelFixture::Calls(), QStringList{"ksl7ReadData()"});
    }

    // Each row gives the double's scenario, the lines Upload logs after opening and the calls it
    // makes, in order.
    void upload_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("calls");
        const QStringList head = {"Attempting UpLoad"};
        QTest::newRow("count -1") << QByteArray(R"({"results": {"ksl7ReadData": -1}})")
                                  << (head +
                                      QStringList{"Upload Response -1", "Reason: no port is open"})
                                  << QStringList{"ksl7ReadData()"};
        QTest::newRow("no scanner docked")
            << QByteArray(R"({"results": {"ksl7ReadData": -9}})")
            << (head + QStringList{"Upload Response -9", "Reason: no scanner in the cradle"})
            << QStringList{"ksl7ReadData()"};
        // A count of 0 ends after the info queries: no mode query and no packet read.
        QTest::newRow("count 0") << UploadScenario(0, "")
                                 << (head + QStringList{"Upload Response 0"} + kInfoLines)
                                 << (QStringList{"ksl7ReadData()"} + kInfoCalls);  // no packets
        // Each packet is [byte 0, code 3, data..., four stamp bytes]; code 3 is named through the
        // scenario's code_names and every stamp reads as its stamp_text.
        QTest::newRow("count 2") << UploadScenario(2, "[0,3,65,66,67,1,2,3,4],[0,3,68,1,2,3,4]")
                                 << (head + QStringList{"Upload Response 2"} + kInfoLines +
                                     QStringList{"Type Code 39, ABC, TimeStamp 03/07/04 00:05:09",
                                                 "Type Code 39, D, TimeStamp 03/07/04 00:05:09"})
                                 << (QStringList{"ksl7ReadData()"} + kInfoCalls + kModeCalls +
                                     PacketCalls(0, 3) + PacketCalls(1, 3));
        // Results 0 and -2 are shown as Error!; 421 and -1 are shown as their low byte in
        // hexadecimal, A5 and FF. Code 1 has no name in code_names, so the line says Type1.
        QTest::newRow("info queries fail, upload goes on")
            << QByteArray(R"({"results": {"ksl7ReadData": 1, "ksl7GetDeviceId": 0,)"
                          R"( "ksl7GetProtocol": 421, "ksl7GetSystemStatus": -1,)"
                          R"( "ksl7GetSwVersion": -2, "ksl7GetASCIIMode": 1, "ksl7GetRTCMode": 1},)"
                          R"( "stamp_text": "t",)"
                          R"( "packets": [[0,1,65,0,0,0,0]]})")
            << (head + QStringList{"Upload Response 1", "Device ID = Error!", "Protocol = A5",
                                   "System Status = FF", "SW Version = Error!",
                                   "Type Type1, A, TimeStamp t"})
            << (QStringList{"ksl7ReadData()"} + kInfoCalls + kModeCalls + PacketCalls(0, 1));
        // A packet too short for a stamp is shown whole; a failed read has nothing to show.
        QTest::newRow("5-byte packet shown whole, failed read skipped")
            << UploadScenario(3, "[0,3,65,1,2],[],[0,3,69,1,2,3,4]")
            << (head + QStringList{"Upload Response 3"} + kInfoLines +
                QStringList{"Packet too short to decode (5 bytes), hex 0003410102",
                            "Type Code 39, E, TimeStamp 03/07/04 00:05:09"})
            << (QStringList{"ksl7ReadData()"} + kInfoCalls + kModeCalls + ReadCalls(0) +
                QStringList{"ksl7GetCodeType(3,39)"} + ReadCalls(1) + PacketCalls(2, 3));
        // Without time stamps the last 4 bytes are data; outside ASCII mode the data is shown as
        // hexadecimal.
        QTest::newRow("RTC mode 0: no time stamp")
            << UploadScenario(2, "[0,3,65,66,67,68,69,70],[0,3,88,89]",
                              R"(}, "results_seq": {"ksl7GetRTCMode": [0])")
            << (head + QStringList{"Upload Response 2"} + kInfoLines +
                QStringList{"Type Code 39, ABCDEF", "Type Code 39, XY"})
            << (QStringList{"ksl7ReadData()"} + kInfoCalls + kModeCalls + ReadCalls(0) +
                QStringList{"ksl7GetCodeType(3,39)"} + ReadCalls(1) +
                QStringList{"ksl7GetCodeType(3,39)"});
        // Outside ASCII mode the data bytes 65 and 66 are shown as hex 4142.
        QTest::newRow("ASCII mode 0: hexadecimal data")
            << UploadScenario(1, "[0,3,65,66,1,2,3,4]",
                              R"(}, "results_seq": {"ksl7GetASCIIMode": [0])")
            << (head + QStringList{"Upload Response 1"} + kInfoLines +
                QStringList{"Type Code 39, hex 4142, TimeStamp 03/07/04 00:05:09"})
            << (QStringList{"ksl7ReadData()"} + kInfoCalls + kModeCalls + PacketCalls(0, 3));
        // Six bytes are only the head and the stamp, so the data between the commas is empty.
        QTest::newRow("6-byte packet: empty data")
            << UploadScenario(1, "[0,3,1,2,3,4]")
            << (head + QStringList{"Upload Response 1"} + kInfoLines +
                QStringList{"Type Code 39, , TimeStamp 03/07/04 00:05:09"})
            << (QStringList{"ksl7ReadData()"} + kInfoCalls + kModeCalls + PacketCalls(0, 3));
        // Every packet is read whole, with a buffer of its own length when that is longer.
        for (int length : {100, 101, 250}) {
            // The read's capacity is the larger of the packet's length and 100; a packet of n
            // bytes shows n - 6 data characters.
            QTest::newRow(qPrintable(QStringLiteral("%1-byte packet read whole").arg(length)))
                << UploadScenario(1, PacketJson(length, 3))
                << (head + QStringList{"Upload Response 1"} + kInfoLines +
                    QStringList{"Type Code 39, " + DataText(length - 6) +
                                ", TimeStamp 03/07/04 00:05:09"})
                << (QStringList{"ksl7ReadData()"} + kInfoCalls + kModeCalls +
                    PacketCalls(0, 3, std::max(length, 100)));
        }
        // Cut packets: their last 4 bytes are data, so no time is decoded and the line says so.
        const QString cutData = DataText(94) + "\x01\x02\x03\x04";
        // The length query answers 5000, so the read is capped at 4096; the 100-byte copy then
        // shows 94 data characters and its four stamp bytes as data.
        QTest::newRow("length beyond belief is cut")
            << UploadScenario(1, PacketJson(100, 3), R"(, "ksl7GetPacket": 5000)")
            << (head + QStringList{"Upload Response 1"} + kInfoLines +
                QStringList{"Type Code 39, " + cutData + " [cut]"})
            << (QStringList{"ksl7ReadData()"} + kInfoCalls + kModeCalls + ReadCalls(0, 4096) +
                QStringList{"ksl7GetCodeType(3,39)"});
        // A library that cannot tell the length: the classic buffer, and a full copy may be cut.
        QTest::newRow("full buffer, library cannot tell the length: cut")
            << UploadScenario(1, PacketJson(150, 3),
                              R"(}, "results_seq": {"ksl7GetPacket": [-5, 100])")
            << (head + QStringList{"Upload Response 1"} + kInfoLines +
                QStringList{"Type Code 39, " + DataText(98) + " [cut]"})
            << (QStringList{"ksl7ReadData()"} + kInfoCalls + kModeCalls + ReadCalls(0) +
                QStringList{"ksl7GetCodeType(3,39)"});
        // A length query of 0 with a copy of 99 bytes, short of the 100-byte buffer, means the
        // packet fit, so it is decoded whole with its stamp.
        QTest::newRow("shorter copy, library cannot tell the length: whole")
            << UploadScenario(1, PacketJson(99, 3),
                              R"(}, "results_seq": {"ksl7GetPacket": [0, 99])")
            << (head + QStringList{"Upload Response 1"} + kInfoLines +
                QStringList{"Type Code 39, " + DataText(93) + ", TimeStamp 03/07/04 00:05:09"})
            << (QStringList{"ksl7ReadData()"} + kInfoCalls + kModeCalls + PacketCalls(0, 3));
        // The lookup is made with 15 instead of 16, and the scenario names 15 "Unknown".
        QTest::newRow("code type 16 named as 15")
            << UploadScenario(1, "[0,16,65,1,2,3,4]")
            << (head + QStringList{"Upload Response 1"} + kInfoLines +
                QStringList{"Type Unknown, A, TimeStamp 03/07/04 00:05:09"})
            << (QStringList{"ksl7ReadData()"} + kInfoCalls + kModeCalls + PacketCalls(0, 15));
    }
    // OpenThen leaves the port open with the row's scenario loaded, so the call record starts at
    // Upload's own ksl7ReadData.
    void upload() {
        QFETCH(QByteArray, scenario);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, calls);
        PanelFixture f;
        f.OpenThen(scenario.constData());
        f.form().btnUpload->click();
        QCOMPARE(f.NewLines(), lines);
        QCOMPARE(PanelFixture::Calls(), calls);
    }

    // LastResult holds the upload's latest library result.
    void uploadLastResult() {
        // The eight-byte packet leaves LastResult at 8, its byte count, not at ksl7ReadData's
        // count of 1.
        PanelFixture f;
        f.OpenThen(UploadScenario(1, "[0,3,65,1,2,3,4,5]").constData());
        f.form().btnUpload->click();
        QCOMPARE(LastResult, 8);
    }

    // Each row is ksl7ClearData's result and the lines logged after "Attempting Clear Cmd"; a
    // negative result adds its reason.
    void clear_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("0") << 0 << QStringList{"Clear Response 0"};
        QTest::newRow("-5") << -5
                            << QStringList{"Clear Response -5",
                                           "Reason: the program asked with a value the library "
                                           "refuses"};
        QTest::newRow("no scanner docked")
            << -9 << QStringList{"Clear Response -9", "Reason: no scanner in the cradle"};
    }
    // The scenario sets no ksl7ReadData result, so no packet count asks a question before the
    // erase.
    void clear() {
        QFETCH(int, result);
        QFETCH(QStringList, lines);
        PanelFixture f;
        f.OpenThen(
            QByteArray(R"({"results": {"ksl7ClearData": )" + QByteArray::number(result) + "}}")
                .constData());
        f.form().btnClear->click();
        QCOMPARE(f.NewLines(), QStringList{"Attempting Clear Cmd"} + lines);
        // An empty scanner: its count is read, and nothing is asked.
        QCOMPARE(PanelFixture::Calls(), (QStringList{"ksl7ReadData()", "ksl7ClearData()"}));
        QCOMPARE(LastResult, result);
    }

    // Clear after a read asks for a barcode shown cut, even when the scanner holds exactly
    // the bytes shown: a full 100-byte copy from a library that could not tell the length may
    // have hidden more, so it was never shown whole. Read again at the Clear, the length known,
    // the same bytes come whole.
    void clearAfterRead_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<bool>("automatic");  // read by the automatic mode's callback, not Upload
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("lines");
        const int yes = QMessageBox::Yes, no = QMessageBox::No;
        const QStringList erased = {"Attempting Clear Cmd", "Clear Response 0"};
        const QStringList cancelled = {"Clear cancelled"};
        const QString one = "Erase 1 barcodes that have not been uploaded?";
        const QByteArray packet = PacketJson(100, 3);
        // The sequence covers only the first two packet calls: the length query fails with -5 and
        // the read fills the whole 100-byte buffer, so the first read is shown cut.
        const QByteArray cutAtFirstRead = R"(}, "results_seq": {"ksl7GetPacket": [-5, 100])";
        QTest::newRow("shown whole: no question")
            << UploadScenario(1, packet) << false << no << "" << erased;
        QTest::newRow("shown cut, No")
            << UploadScenario(1, packet, cutAtFirstRead) << false << no << one << cancelled;
        QTest::newRow("shown cut, Yes")
            << UploadScenario(1, packet, cutAtFirstRead) << false << yes << one << erased;
        // The automatic mode keeps a scanner it read cut; a Clear by hand asks for it too.
        QTest::newRow("shown cut by the automatic mode, No")
            << UploadScenario(1, packet, cutAtFirstRead) << true << no << one << cancelled;
    }
    // automatic makes the read come from the double's callback while automatic mode is on, rather
    // than from Upload.
    void clearAfterRead() {
        QFETCH(QByteArray, scenario);
        QFETCH(bool, automatic);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(QStringList, lines);
        PanelFixture f;
        f.OpenThen(scenario.constData());
        if (automatic) {
            f.form().btnAuto->click();
            // ksl7double_FireCallback runs the form's callback at once and returns its result; 0
            // means it finished.
            QCOMPARE(ksl7double_FireCallback(), 0);
            f.form().btnAuto->click();
        } else {
            f.form().btnUpload->click();
        }
        // Confirms the scenario really produced the kind of read the row names before Clear is
        // tried.
        const bool shownCut = f.NewLines().join('\n').contains(" [cut]");
        QCOMPARE(shownCut, !question.isEmpty());  // the scenario gives the read it is named for
        f.Mark();

        // ClickClear answers any question box with the given button and reports the text asked and
        // whether No was the default.
        const Asked asked = ClickClear(f.form(), static_cast<QMessageBox::StandardButton>(answer));
        QCOMPARE(asked.question, question);
        if (!question.isEmpty()) QVERIFY(asked.noIsDefault);
        QCOMPARE(f.NewLines(), lines);
        // No keeps the barcode on the scanner: nothing is sent to erase it.
        const bool erasing = lines.first() == "Attempting Clear Cmd";
        QCOMPARE(PanelFixture::Calls().contains("ksl7ClearData()"), erasing);
    }

    // Exit with automatic mode on: the exit status is 0, no library call is made (not even a stop
    // of polling), and the window is still shown, so nothing closed it first.
    void exitAtOnce() {
        PanelFixture f;
        f.OpenThen("{}");
        f.form().btnAuto->click();
        f.Load("{}");
        f.form().show();
        f.form().btnExit->click();
        QCOMPARE(PanelFixture::exitStatus, 0);
        QCOMPARE(PanelFixture::Calls(), QStringList());
        QVERIFY(f.form().isVisible());  // nothing was closed first
    }
};

// Creates the QApplication and runs each private slot in turn, feeding every one that has a _data
// function once per row.
QTEST_MAIN(FormTest)
#include "form_test.moc"
