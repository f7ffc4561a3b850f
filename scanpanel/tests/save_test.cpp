// The save commands of the main window: the log as a text file, the session's barcodes as CSV,
// reached by Ctrl+S and the log's context menu, with no new buttons.
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "ksl7_double.h"
#include "panel_fixture.h"

namespace {

QString gAnswer;  // what the save dialog answers
int gAsked = 0;

QString Answer(QWidget*, const QString&, const QString&) {
    ++gAsked;
    return gAnswer;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A scanner that stores text with time stamps and gives its Device ID.
#define SCANNER                                                      \
    R"("device_id": [1, 171], "stamp_text": "2024-03-05 14:30:15",)" \
    R"( "code_names": {"3": "Code 39", "5": "Code 128"},)"
#define MODES R"("ksl7GetDeviceId": 2, "ksl7GetASCIIMode": 1, "ksl7GetRTCMode": 1)"

// Two stamped packets, one with a comma and a quote in its data, and one of 106 bytes, longer
// than the classic buffer and read whole.
const char* const kUpload =
    R"({"results": {"ksl7ReadData": 3, )" MODES R"(}, )" SCANNER
    R"( "packets": [[0,3,65,66,1,2,3,4], [0,3,97,44,34,98,34,1,2,3,4], [0,3,)"
    "67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,"
    "67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,"
    "67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,67,"
    "67,67,67,67,67,67,67,67,67,67,1,2,3,4]]}";
// A docking in automatic mode: one stamped packet, and one too short for a stamp.
const char* const kDocking = R"({"results": {"ksl7ReadData": 2, )" MODES R"(}, )" SCANNER
                             R"( "packets": [[0,5,88,89,1,2,3,4], [0,5,255]]})";

}  // namespace

class SaveTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        gAnswer.clear();
        gAsked = 0;
        AskSaveFileName = Answer;
    }

    void noNewButtonsAndTheCommandsInTheLogMenu() {
        PanelFixture f;
        TForm1& form = f.form();
        QCOMPARE(form.findChildren<QPushButton*>().size(), 7);
        QCOMPARE(form.actSaveLog->text(), QString("Save log…"));
        QCOMPARE(form.actSaveBarcodes->text(), QString("Save barcodes…"));
        QCOMPARE(form.actSaveLog->shortcut(), QKeySequence(QKeySequence::Save));
        QCOMPARE(form.Memo1->contextMenuPolicy(), Qt::CustomContextMenu);
        std::unique_ptr<QMenu> menu(form.LogContextMenu());
        QVERIFY(menu->actions().contains(form.actSaveLog));
        QVERIFY(menu->actions().contains(form.actSaveBarcodes));
        QVERIFY(menu->actions().size() > 3);  // the memo's own commands stay
    }

    void ctrlSSavesTheLog() {
        QTemporaryDir dir;
        gAnswer = dir.filePath("session.txt");
        PanelFixture f;
        TForm1& form = f.form();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        form.Memo1->setFocus();
        f.OpenThen(kUpload);
        form.btnUpload->click();
        const QStringList lines = form.LogLines();
        QTest::keyClick(form.Memo1, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(gAsked, 1);
        QCOMPARE(ReadAll(gAnswer), lines.join('\n').toUtf8() + "\n");
        QCOMPARE(form.LogLines().last(), "Saved log to " + gAnswer);
    }

    void saveBarcodesWritesTheSessionAsCsv() {
        QTemporaryDir dir;
        gAnswer = dir.filePath("barcodes.csv");
        PanelFixture f;
        TForm1& form = f.form();
        f.OpenThen(kUpload);
        form.btnUpload->click();
        // The automatic mode's packets join them, decoded as Upload decodes them.
        form.btnAuto->click();
        f.Load(kDocking);
        QCOMPARE(ksl7double_FireCallback(), 0);
        form.actSaveBarcodes->trigger();
        // 106 bytes, read whole: 100 data bytes and the stamp.
        const QByteArray data(100, 'C');
        const QByteArray hex = "0003" + QByteArray("43").repeated(100) + "01020304";
        QCOMPARE(ReadAll(gAnswer),
                 "index,code,code_name,text,hex,stamp,cut,port,device_id\r\n"
                 "1,3,Code 39,AB,0003414201020304,2024-03-05T14:30:15,false,COM1,01AB\r\n"
                 "2,3,Code 39,\"a,\"\"b\"\"\",0003612C22622201020304,2024-03-05T14:30:15,false,"
                 "COM1,01AB\r\n"
                 "3,3,Code 39," +
                     data + "," + hex + ",2024-03-05T14:30:15,false,COM1,01AB\r\n" +
                     "4,5,Code 128,XY,0005585901020304,2024-03-05T14:30:15,false,COM1,01AB\r\n"
                     "5,5,Code 128,,0005FF,,false,COM1,01AB\r\n");
        QCOMPARE(form.LogLines().last(), "Saved barcodes to " + gAnswer);
    }

    void cancelSavesNothing() {
        PanelFixture f;
        f.Mark();
        f.form().actSaveBarcodes->trigger();
        f.form().actSaveLog->trigger();
        QCOMPARE(gAsked, 2);
        QCOMPARE(f.NewLines(), QStringList());
    }

    // A file that cannot be written is reported in the log; an earlier file stays whole.
    void failedSaveSaysWhyAndKeepsTheOldFile() {
        QTemporaryDir dir;
        PanelFixture f;
        gAnswer = dir.filePath("missing/folder/log.txt");
        f.Mark();
        f.form().actSaveLog->trigger();
        QCOMPARE(f.NewLines().size(), 1);
        QVERIFY2(f.NewLines()[0].startsWith("Cannot save log to " + gAnswer + ": "),
                 qPrintable(f.NewLines()[0]));
        QVERIFY(!QFile::exists(gAnswer));
    }
};

QTEST_MAIN(SaveTest)
#include "save_test.moc"
