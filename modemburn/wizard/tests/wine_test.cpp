// The Windows program's wizard under Wine, on the windows platform of a virtual display, against
// the Linux modem emulator reached through Wine's COM port links. scripts/windows-test.sh starts
// the emulator, links the ports, passes them here and checks the flashes afterwards:
//   KIT_WINE_PORTS       the two port numbers of emulated modems, "1,2"
//   KIT_WINE_IDLE_PORT   a port of an emulated modem that nothing may reach
//   KIT_WINE_IMAGE       a good Intel HEX image; KIT_WINE_BAD_IMAGE one with a fault, which
//   KIT_WINE_BAD_REASON  names as "line N: reason"
//   KIT_WINE_SHOTS       the folder for a picture of each step
//   KIT_WINE_RATE        the line rate of the command-line run (default: the program's own)
//   KIT_WINE_STEP_MS     how often the user looks at the window, ms (default 100)
// The command-line run prints the time from its start to "Programming Complete", which
// bench/wizard_wine/wizard_wine_bench.sh sets against the protocol's minimum.
// What the windows show is printed too, for the lane's log.
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "parameters_page.h"
#include "progress_page.h"
#include "results_page.h"
#include "wine_shots.h"
#include "wizard_fixture.h"

namespace {

// Presses Next when the progress page allows it and Finish on the results page, recording what
// the user saw on the way.
struct UserAtTheKeyboard {
    QElapsedTimer sinceStart;
    qint64 completeAfterMs = -1;
    QStringList statusLines;
    QStringList resultLines;
    QString summary;
    bool finished = false;
    bool sawRunning = false;

    void step() {
        auto* wizard = dynamic_cast<CWizard*>(QApplication::activeModalWidget());
        if (wizard == nullptr) return;
        if (wizard->currentPage() == wizard->page4()) {
            const QString status = wizard->page4()->statusLabel()->text();
            if (status == "Programming Complete" && completeAfterMs < 0)
                completeAfterMs = sinceStart.elapsed();
            if (!status.isEmpty() && !statusLines.contains(status)) {
                statusLines << status;
                std::printf("progress page: %s\n", qPrintable(status));
            }
            if (!status.trimmed().isEmpty() && status != "Programming Complete" && !sawRunning) {
                sawRunning = true;
                picture(wizard, QStringLiteral("wizard_progress"));
            }
            wizard->pressNext();
        } else if (wizard->currentPage() == wizard->page6()) {
            QListWidget* list = wizard->page6()->resultsList();
            resultLines.clear();
            for (int i = 0; i < list->count(); ++i) resultLines << list->item(i)->text();
            summary = wizard->page6()->summaryLabel()->text();
            std::printf("results page: %s | %s\n", qPrintable(resultLines.join(" | ")),
                        qPrintable(summary));
            picture(wizard, QStringLiteral("wizard_results"));
            finished = wizard->pressFinish();
        }
    }
};

class WizardUnderWine : public WizardFixture {};

TEST_F(WizardUnderWine, CommandLineUpdatesTwoModems) {
    const QStringList ports = env("KIT_WINE_PORTS").split(',');
    ASSERT_EQ(ports.size(), 2) << "KIT_WINE_PORTS";
    const std::string list = env("KIT_WINE_PORTS").toStdString();
    const std::string image = QDir::toNativeSeparators(env("KIT_WINE_IMAGE")).toStdString();
    const std::string rate = env("KIT_WINE_RATE").toStdString();
    std::vector<const char*> argv{"modemburn", "-p", list.c_str(), "-f", image.c_str()};
    if (!rate.empty()) argv.insert(argv.end(), {"-r", rate.c_str()});
    const int stepMs = env("KIT_WINE_STEP_MS").isEmpty() ? 100 : env("KIT_WINE_STEP_MS").toInt();

    UserAtTheKeyboard user;
    QTimer keyboard;
    QObject::connect(&keyboard, &QTimer::timeout, [&] { user.step(); });
    keyboard.start(stepMs);
    int code = -1;
    {
        CUpdateApp app;
        user.sinceStart.start();
        code = app.Run(static_cast<int>(argv.size()), argv.data());
    }
    std::printf("exit code %d\n", code);
    std::printf("Programming Complete after %lld ms\n",
                static_cast<long long>(user.completeAfterMs));

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(user.finished);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(user.resultLines, QStringList({"COM" + ports[0] + " : Update successful",
                                             "COM" + ports[1] + " : Update successful"}));
    EXPECT_EQ(user.summary, "2 of 2 updated successfully");
    EXPECT_TRUE(user.statusLines.contains("Programming Complete"))
        << user.statusLines.join('|').toStdString();
}

// The parameters page shows a browsed path with native separators and checks the whole image on
// Next, before any port is opened.
TEST_F(WizardUnderWine, ParametersPageRefusesABadImageOnNext) {
    const QString bad = QDir::toNativeSeparators(env("KIT_WINE_BAD_IMAGE"));
    const int idle = env("KIT_WINE_IDLE_PORT").toInt();
    ASSERT_FALSE(bad.isEmpty()) << "KIT_WINE_BAD_IMAGE";
    ASSERT_GT(idle, 0) << "KIT_WINE_IDLE_PORT";
    CUpdateApp app;
    ASSERT_TRUE(prepare(app, {}));
    CWizard wizard(QStringLiteral("Romsmith"), app);
    wizard.show();
    CPage0* page = wizard.page0();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    processEvents();

    QListWidget* portList = page->portList();
    portList->scrollToItem(portList->item(idle - 1));
    QTest::mouseClick(portList->viewport(), Qt::LeftButton, {},
                      portList->visualItemRect(portList->item(idle - 1)).center());
    // Chosen with Browse, as the dialog answers (forward slashes): shown the Windows way.
    fileDialogAnswer = env("KIT_WINE_BAD_IMAGE");
    QTest::mouseClick(page->browseButton(), Qt::LeftButton);
    EXPECT_EQ(page->pathEdit()->text(), bad);
    picture(&wizard, QStringLiteral("wizard_parameters"));
    QTest::mouseClick(wizard.nextButton(), Qt::LeftButton);
    processEvents();

    ASSERT_EQ(messages.size(), 1u);
    std::printf("message box: %s\n", qPrintable(QString(messages[0].text).replace('\n', ' ')));
    EXPECT_EQ(messages[0].text, "ERROR: " + bad + " is not a valid .hex file:\n\t" +
                                    env("KIT_WINE_BAD_REASON") + ".\n\tPlease specify again.");
    EXPECT_EQ(wizard.currentPage(), page);
    EXPECT_TRUE(app.hexFiles.empty());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ferrovane"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
