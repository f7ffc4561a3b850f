// The Windows program's window under Wine, on the windows platform of a virtual display, with
// ksl7.dll against the Linux scanner emulator reached through Wine's COM port links.
// scripts/windows-test.sh starts the emulators, links the ports and compares the saved CSV with
// Linux scanlist --csv afterwards:
//   KIT_WINE_SCAN_PORT   the port of a docked scanner holding two packets (Open, Upload, Save)
//   KIT_WINE_AUTO_PORT   the port of a scanner docked with two packets, taken out and docked
//                        again with two more (automatic mode)
//   KIT_WINE_CSV         where Save barcodes writes
//   KIT_WINE_FIXED       1: the ksl7.dll beside the program is the one from another hand
//                        (ksl7/fixed), which answers one fixed scanner holding four barcodes;
//                        only that case runs then
//   KIT_WINE_SHOTS       the folder for a picture of each step
// What the window shows is printed too, for the lane's log.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "main_form.h"
#include "time_dialog.h"
#include "wine_shots.h"

namespace {

void printLog(const QStringList& lines) {
    for (const QString& line : lines) std::printf("log: %s\n", qPrintable(line));
    std::fflush(stdout);
}

// The window as start-up makes it, on the port of the given number.
class Window {
  public:
    explicit Window(int port) {
        SystemBeep = [] {};
        EndProcess = [](int) {};
        ResetProgramState();
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        dialog = std::make_unique<TdlgTime>();
        dlgTime = dialog.get();
        form->show();
        form->cbPortID->setCurrentIndex(port - 1);
        emit form->cbPortID->activated(port - 1);  // as the operator's choice from the list
    }
    ~Window() {
        if (Polling) ksl7StopPolling();
        ksl7Init(-1);
        dlgTime = nullptr;
        Form1 = nullptr;
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    std::unique_ptr<TForm1> form;
    std::unique_ptr<TdlgTime> dialog;
};

}  // namespace

class ScanpanelUnderWine : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        const bool fixed = env("KIT_WINE_FIXED") == "1";
        if (fixed != (QTest::currentTestFunction() == QByteArrayLiteral("fixedLibrary")))
            QSKIP("not with this ksl7.dll");
    }

    void openUploadAndSaveBarcodes() {
        const int port = env("KIT_WINE_SCAN_PORT").toInt();
        const QString csv = env("KIT_WINE_CSV");
        QVERIFY2(port > 0 && !csv.isEmpty(), "KIT_WINE_SCAN_PORT and KIT_WINE_CSV");
        Window window(port);
        TForm1& form = *window.form;
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QString com = QStringLiteral("COM%1").arg(port);
        AskSaveFileName = [](QWidget*, const QString&, const QString&) {
            return env("KIT_WINE_CSV");
        };

        form.btnOpen->click();
        QCOMPARE(form.LogLines().value(1), com + " Opened");
        QCOMPARE(form.PanelText(2), com + " Open");
        form.btnUpload->click();
        QVERIFY2(form.LogLines().contains("Upload Response 2"),
                 qPrintable(form.LogLines().join('|')));
        QCOMPARE(form.Barcodes().size(), std::size_t{2});
        picture(&form, QStringLiteral("scanpanel_upload"));
        form.actSaveBarcodes->trigger();
        printLog(form.LogLines());
        QVERIFY2(form.LogLines().last().contains(QDir::toNativeSeparators(csv)),
                 qPrintable(form.LogLines().last()));
        QVERIFY(QFile::exists(csv));
    }

    // The library's tick comes from the window thread's message loop: every log line is written
    // on the window's thread, once for the docked scanner and once after it is docked again.
    void automaticModeReadsAndClearsAfterARedock() {
        const int port = env("KIT_WINE_AUTO_PORT").toInt();
        QVERIFY2(port > 0, "KIT_WINE_AUTO_PORT");
        Window window(port);
        TForm1& form = *window.form;
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        bool allOnWindowThread = true;
        QObject::connect(form.Memo1->document(), &QTextDocument::contentsChanged, [&] {
            allOnWindowThread = allOnWindowThread && QThread::currentThread() == qApp->thread();
        });
        form.btnOpen->click();
        QCOMPARE(form.LogLines().value(1), QStringLiteral("COM%1 Opened").arg(port));
        // Clicked from the event loop, as a user's click is.
        QTimer::singleShot(0, form.btnAuto, &QPushButton::click);
        QTRY_COMPARE_WITH_TIMEOUT(form.btnAuto->text(), QString("Man. Read"), 5000);
        const auto count = [&](const QString& line) { return form.LogLines().count(line); };
        // The first docking, then the second one after the emulator takes the scanner out.
        QTRY_VERIFY_WITH_TIMEOUT(count("Clear Response 0") >= 1, 30000);
        picture(&form, QStringLiteral("scanpanel_auto_first"));
        QTRY_VERIFY_WITH_TIMEOUT(count("Clear Response 0") >= 2, 60000);
        picture(&form, QStringLiteral("scanpanel_auto_redock"));
        printLog(form.LogLines());
        QCOMPARE(count("CallBack! Attempting UpLoad..."), 2);
        QCOMPARE(count("Upload Response 2"), 2);
        QCOMPARE(form.Barcodes().size(), std::size_t{4});
        QVERIFY(allOnWindowThread);
        form.btnAuto->click();
        QCOMPARE(form.LogLines().last(), QString("Stop Polling Response 0"));
    }

    // The library from another hand, called through ksl7.h's declarations (on 32-bit Windows
    // with their calling convention): the window shows its version and its four barcodes.
    void fixedLibrary() {
        Window window(1);
        TForm1& form = *window.form;
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.PanelText(0), QString("DLL Ver: fixed 7.29"));
        form.btnOpen->click();
        form.btnUpload->click();
        picture(&form, QStringLiteral("scanpanel_fixed_library"));
        printLog(form.LogLines());
        QVERIFY2(form.LogLines().contains("Upload Response 4"),
                 qPrintable(form.LogLines().join('|')));
        QCOMPARE(form.Barcodes().size(), std::size_t{4});
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    NameApplication();
    ScanpanelUnderWine test;
    return QTest::qExec(&test, argc, argv);
}

#include "wine_test.moc"
