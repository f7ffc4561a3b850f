// Automatic read mode, the polling callback and the CTS panel over the double.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "ksl7.h"
#include "ksl7_double.h"
#include "panel_fixture.h"

namespace {

const QString kAttempt = "CallBack! Attempting UpLoad...";
const QString kRedock = "Take the scanner out and dock it again to retry";

// Milliseconds since construction at which each log line was appended.
class LineClock : public QObject {
  public:
    explicit LineClock(TForm1& form) {
        timer_.start();
        connect(form.Memo1->document(), &QTextDocument::blockCountChanged, this,
                [this] { times << timer_.elapsed(); });
    }
    QList<qint64> times;

  private:
    QElapsedTimer timer_;
};

// A scenario of packets of the given lengths, each byte i of a packet being i % 256, and as
// many packets read.
QByteArray PacketsOf(const QList<int>& lengths) {
    QByteArray packets;
    for (int length : lengths) {
        QByteArray packet;
        for (int i = 0; i < length; ++i) packet += (i ? "," : "") + QByteArray::number(i % 256);
        packets += (packets.isEmpty() ? "[" : ",[") + packet + "]";
    }
    return R"({"results": {"ksl7ReadData": )" + QByteArray::number(lengths.size()) +
           R"(}, "packets": [)" + packets + "]}";
}

// A packet read whole: its length asked, then read with at least the classic 100 bytes.
QStringList ReadCalls(int index, int capacity = 100) {
    return {QStringLiteral("ksl7GetPacket(%1,0)").arg(index),
            QStringLiteral("ksl7GetPacket(%1,%2)").arg(index).arg(capacity)};
}

// A docked scanner that gives its Device ID: the callback erases only a scanner it can tell
// from another.
QByteArray WithDeviceId(const QByteArray& scenario) {
    QJsonObject s = QJsonDocument::fromJson(scenario).object();
    s["device_id"] = QJsonArray{1, 171};
    QJsonObject results = s["results"].toObject();
    if (!results.contains("ksl7GetDeviceId")) results["ksl7GetDeviceId"] = 2;
    s["results"] = results;
    return QJsonDocument(s).toJson(QJsonDocument::Compact);
}

const QString kId = "ksl7GetDeviceId(9)";

// The calls after the packets of a docking read whole: the re-arm, then the cradle read again
// (its count, Device ID and the packets, read as before) and only then the erase.
QStringList ReadAgainThenClear(const QStringList& reads) {
    return QStringList{"ksl7Rearm()", "ksl7ReadData()", kId} + reads +
           QStringList{"ksl7ClearData()", "ksl7EndExchange()"};
}

// A packet read whole at the docking and decoded for its record: the name of its code type is
// asked (the double's scanner stores no stamps, so no stamp text is).
QStringList DecodedCalls(int index, int code, int capacity = 100) {
    return ReadCalls(index, capacity) +
           QStringList{QStringLiteral("ksl7GetCodeType(%1,39)").arg(code)};
}

// The line of such a packet as it arrives in a buffer of its length: bytes 1 .. length-1.
QString RcvdOfLength(int length) {
    QString line = "Rcvd:  ";
    for (int i = 1; i < length; ++i)
        line += QStringLiteral("%1 ").arg(i, 2, 16, QChar('0')).toUpper();
    return line;
}

}  // namespace

class AutoTest : public QObject {
    Q_OBJECT
  private slots:
    void onAndOff() {
        PanelFixture f;
        f.OpenThen("{}");
        TForm1& form = f.form();
        form.btnAuto->click();
        QVERIFY(Polling);
        QCOMPARE(form.btnAuto->text(), QString("Man. Read"));
        QCOMPARE(form.PanelText(3), QString("Automatic TQ5218 Read Mode"));
        QCOMPARE(f.NewLines(), QStringList{"Start Polling Response 0"});
        QCOMPARE(PanelFixture::Calls(), (QStringList{"ksl7StartPolling()", "ksl7Rearm()"}));

        f.Load("{}");
        f.Mark();
        form.btnAuto->click();
        QVERIFY(!Polling);
        QCOMPARE(form.btnAuto->text(), QString("Auto Read"));
        QCOMPARE(form.PanelText(3), QString("Manual TQ5218 Read Mode"));
        QCOMPARE(f.NewLines(), QStringList{"Stop Polling Response 0"});
        QCOMPARE(PanelFixture::Calls(), QStringList{"ksl7StopPolling()"});
    }

    // Failed starts and stops are shown, switch all the same and leave LastResult alone.
    void failuresStillSwitch() {
        PanelFixture f;
        f.OpenThen(R"({"results": {"ksl7StartPolling": -1, "ksl7StopPolling": -4}})");
        TForm1& form = f.form();
        form.btnAuto->click();
        QVERIFY(Polling);
        QCOMPARE(form.btnAuto->text(), QString("Man. Read"));
        form.btnAuto->click();
        QVERIFY(!Polling);
        QCOMPARE(form.btnAuto->text(), QString("Auto Read"));
        QCOMPARE(f.NewLines(), (QStringList{"Start Polling Response -1", "Reason: no port is open",
                                            "Stop Polling Response -4",
                                            "Reason: the scanner refused the request"}));
        QCOMPARE(PanelFixture::Calls(),
                 (QStringList{"ksl7StartPolling()", "ksl7Rearm()", "ksl7StopPolling()"}));
        QCOMPARE(LastResult, 0);
    }

    // A failed Open leaves the mode on; the button refuses until a port is open again.
    void failedOpenKeepsMode() {
        PanelFixture f;
        f.OpenThen(R"({"results_seq": {"ksl7Init": [-1, 0]}})");
        TForm1& form = f.form();
        form.btnAuto->click();
        form.btnOpen->click();
        form.btnAuto->click();
        QVERIFY(Polling);
        QCOMPARE(form.btnAuto->text(), QString("Man. Read"));
        form.btnOpen->click();
        form.btnAuto->click();
        QVERIFY(!Polling);
        QCOMPARE(f.NewLines(),
                 (QStringList{"Start Polling Response 0", "Attempt to open COM1 Failed",
                              "Reason: no port is open", "Error - No Open Port", "COM1 Opened",
                              "Stop Polling Response 0"}));
    }

    void callback_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("calls");
        // The read, then the scanner's Device ID and modes for the records.
        const QStringList read = {"ksl7ReadData()", kId, "ksl7GetASCIIMode()", "ksl7GetRTCMode()"};
        QTest::newRow("0 packets") << QByteArray("{}") << QStringList{kAttempt, "Upload Response 0"}
                                   << QStringList{"ksl7ReadData()"};
        // A failed read erases nothing, and only the next docking calls back: say so.
        QTest::newRow("failed read") << QByteArray(R"({"results": {"ksl7ReadData": -2}})")
                                     << QStringList{kAttempt, "Upload Response -2",
                                                    "Reason: the scanner did not answer", kRedock}
                                     << QStringList{"ksl7ReadData()"};
        QTest::newRow("garbled packet")
            << QByteArray(R"({"results": {"ksl7ReadData": -3}, "packets": [[0, 1, 2]]})")
            << QStringList{kAttempt, "Upload Response -3", "Reason: a reply was garbled", kRedock}
            << QStringList{"ksl7ReadData()"};
        const QStringList twoReads = ReadCalls(0) + ReadCalls(1);
        QTest::newRow("1-byte and 3-byte packets")
            << QByteArray(R"({"results": {"ksl7ReadData": 2}, "packets": [[7], [7, 10, 255]]})")
            << QStringList{kAttempt,        "Upload Response 2", "Rcvd:  ",
                           "Rcvd:  0A FF ", "Attempting Clear",  "Clear Response 0"}
            << (read + ReadCalls(0) + DecodedCalls(1, 10) + ReadAgainThenClear(twoReads));
        QTest::newRow("failed clear still ends")
            << QByteArray(R"({"results": {"ksl7ReadData": 2, "ksl7ClearData": -3},)"
                          R"( "packets": [[0, 1, 2], [0, 171]]})")
            << QStringList{kAttempt,
                           "Upload Response 2",
                           "Rcvd:  01 02 ",
                           "Rcvd:  AB ",
                           "Attempting Clear",
                           "Clear Response -3",
                           "Reason: a reply was garbled"}
            << (read + DecodedCalls(0, 1) + DecodedCalls(1, 15) + ReadAgainThenClear(twoReads));
        // Only what was shown whole may be erased; the exchange still ends.
        const QStringList keep = {"ksl7Rearm()", "ksl7EndExchange()"};
        QTest::newRow("empty packet read keeps the scanner")
            << QByteArray(
                   R"({"results": {"ksl7ReadData": 3}, "packets": [[0, 1, 2], [], [0, 171]]})")
            << QStringList{kAttempt,
                           "Upload Response 3",
                           "Rcvd:  01 02 ",
                           "Rcvd:  AB ",
                           "Not Cleared - 1 of 3 packets not read whole",
                           kRedock}
            << (read + DecodedCalls(0, 1) + ReadCalls(1) + DecodedCalls(2, 15) + keep);
        QTest::newRow("failed packet read keeps the scanner")
            << QByteArray(
                   R"({"results": {"ksl7ReadData": 2}, "results_seq": {"ksl7GetPacket": [3, 3, -2]},)"
                   R"( "packets": [[0, 1, 2]]})")
            << QStringList{kAttempt, "Upload Response 2", "Rcvd:  01 02 ",
                           "Not Cleared - 1 of 2 packets not read whole", kRedock}
            << (read + DecodedCalls(0, 1) + ReadCalls(1) + keep);
        // Long packets are read whole, so they no longer keep the scanner from being cleared.
        const QStringList longReads = ReadCalls(0, 150) + ReadCalls(1) + ReadCalls(2, 250);
        QTest::newRow("long packets read whole are cleared")
            << PacketsOf({150, 3, 250})
            << (QStringList{kAttempt, "Upload Response 3"} +
                QStringList{RcvdOfLength(150), RcvdOfLength(3), RcvdOfLength(250)} +
                QStringList{"Attempting Clear", "Clear Response 0"})
            << (read + DecodedCalls(0, 1, 150) + DecodedCalls(1, 1) + DecodedCalls(2, 1, 250) +
                ReadAgainThenClear(longReads));
        QTest::newRow("library that cannot tell the length keeps the scanner")
            << QByteArray(R"({"results": {"ksl7ReadData": 1},)"
                          R"( "results_seq": {"ksl7GetPacket": [-5, 100]},)" +
                          PacketsOf({150}).mid(PacketsOf({150}).indexOf("\"packets\"")))
            << QStringList{kAttempt, "Upload Response 1", RcvdOfLength(100) + "[cut]",
                           "Not Cleared - 1 of 1 packets not read whole", kRedock}
            << (read + DecodedCalls(0, 1) + keep);
        QTest::newRow("packet that just fills the buffer is whole")
            << PacketsOf({100})
            << QStringList{kAttempt, "Upload Response 1", RcvdOfLength(100), "Attempting Clear",
                           "Clear Response 0"}
            << (read + DecodedCalls(0, 1) + ReadAgainThenClear(ReadCalls(0)));
        // What the cradle holds at the erase is not what this docking read: another scanner
        // was docked during the pauses. Nothing is erased, and the log says so.
        const QByteArray two = R"({"results": {"ksl7ReadData": 2}, "packets": [[0, 1], [0, 2]]})";
        const QStringList readTwo = {kAttempt, "Upload Response 2", "Rcvd:  01 ", "Rcvd:  02 "};
        const QStringList readAgain = {"ksl7Rearm()", "ksl7ReadData()", kId};
        const QStringList decodedTwo = DecodedCalls(0, 1) + DecodedCalls(1, 2);
        QTest::newRow("another Device ID at the erase keeps the scanner")
            << QByteArray(R"({"results_seq": {"ksl7GetDeviceId": [2, 1]},)") + two.mid(1)
            << (readTwo +
                QStringList{"Not Cleared - 2 of 2 packets in the cradle were not read", kRedock})
            << (read + decodedTwo + readAgain + twoReads + QStringList{"ksl7EndExchange()"});
        QTest::newRow("more packets at the erase keeps the scanner")
            << QByteArray(R"({"results_seq": {"ksl7ReadData": [2, 3]},)"
                          R"( "packets": [[0, 1], [0, 2], [0, 3]]})")
            << (readTwo +
                QStringList{"Not Cleared - 1 of 3 packets in the cradle were not read", kRedock})
            << (read + decodedTwo + readAgain + twoReads + ReadCalls(2) +
                QStringList{"ksl7EndExchange()"});
        QTest::newRow("failed read at the erase keeps the scanner")
            << QByteArray(R"({"results_seq": {"ksl7ReadData": [2, -2]},)") +
                   two.mid(two.indexOf("\"packets\""))
            << (readTwo + QStringList{"Not Cleared - the scanner could not be read again",
                                      "Reason: the scanner did not answer", kRedock})
            << (read + decodedTwo +
                QStringList{"ksl7Rearm()", "ksl7ReadData()", "ksl7EndExchange()"});
    }
    void callback() {
        QFETCH(QByteArray, scenario);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, calls);
        PanelFixture f;
        f.OpenThen("{}");
        f.form().btnAuto->click();
        f.Load(WithDeviceId(scenario).constData());
        f.Mark();
        LineClock clock(f.form());
        QCOMPARE(ksl7double_FireCallback(), 0);
        QCOMPARE(f.NewLines(), lines);
        QCOMPARE(PanelFixture::Calls(), calls);
        QCOMPARE(clock.times.size(), lines.size());
        // Whatever the callback met, the mode stays on for the next docking.
        QVERIFY(Polling);
        QCOMPARE(f.form().PanelText(3), QString("Automatic TQ5218 Read Mode"));
        // 250 ms before and 500 ms after the re-arm, between the packets and the clear (or the
        // line that says why there is none); a failed or empty read makes no pause.
        if (calls.size() > 1) {
            qsizetype after = 2;
            while (after < lines.size() && lines[after].startsWith("Rcvd:")) ++after;
            const qint64 pause = clock.times[after] - clock.times[after - 1];
            QVERIFY2(pause >= 740 && pause < 3000, QByteArray::number(pause));
        } else {
            // Well short of the 750 ms a pause would take, loose for a loaded machine.
            QVERIFY2(clock.times.last() < 600, QByteArray::number(clock.times.last()));
        }
    }

    // The callback tests neither the port nor the mode.
    void callbackWithoutPort() {
        const QByteArray docked =
            WithDeviceId(R"({"results": {"ksl7ReadData": 1}, "packets": [[0, 1]]})");
        PanelFixture f(docked.constData());
        QCOMPARE(ksl7StartPolling(PollCallback), 0);
        f.Load(docked.constData());
        QCOMPARE(ksl7double_FireCallback(), 0);
        QCOMPARE(f.form().LogLines(), (QStringList{kAttempt, "Upload Response 1", "Rcvd:  01 ",
                                                   "Attempting Clear", "Clear Response 0"}));
    }

    void cts_data() {
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("cts");
        QTest::addColumn<QString>("panel");
        QTest::newRow("set") << true << 1 << "CTS: Set";
        QTest::newRow("clear") << true << 0 << "CTS: Clear";
        QTest::newRow("not available") << true << -1 << "CTS: -";
        QTest::newRow("no port") << false << 1 << "CTS: -";
    }
    void cts() {
        QFETCH(bool, open);
        QFETCH(int, cts);
        QFETCH(QString, panel);
        PanelFixture f;
        const QByteArray scenario = R"({"cts": )" + QByteArray::number(cts) + "}";
        if (open) {
            f.OpenThen(scenario.constData());
        } else {
            f.Load(scenario.constData());
        }
        f.form().Timer1Timer();
        QCOMPARE(f.form().PanelText(1), panel);
        QCOMPARE(PanelFixture::Calls(), open ? QStringList{"ksl7GetCTS()"} : QStringList());
    }

    // Panel 1 is empty until the first tick, then follows the line once a second.
    void timerTicks() {
        PanelFixture f(R"({"cts": 1})");
        QCOMPARE(f.form().PanelText(1), QString());
        QTRY_COMPARE_WITH_TIMEOUT(f.form().PanelText(1), QString("CTS: -"), 3000);
        QCOMPARE(PanelFixture::Calls(), QStringList{"ksl7GetDllVersion(20)"});
        f.form().btnOpen->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.form().PanelText(1), QString("CTS: Set"), 3000);
    }

    void timerTicksWhileClockDialogShown() {
        PanelFixture f;
        f.OpenThen(R"({"cts": 0})");
        QString seen;
        QTimer::singleShot(0, &f.dialog(), [&] {
            QTest::qWait(1300);
            seen = f.form().PanelText(1);
            f.dialog().CancelBtn->click();
        });
        f.form().btnSetTime->click();
        QCOMPARE(seen, QString("CTS: Clear"));
    }
};

QTEST_MAIN(AutoTest)
#include "auto_test.moc"
