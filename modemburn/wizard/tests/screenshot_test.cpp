// Writes a picture of every page, as a user sees it, for reviewers:
// <build>/screenshots/page0_parameters.png, page4_progress.png, page6_results.png.
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>

#include "parameters_page.h"
#include "progress_page.h"
#include "wizard_fixture.h"

namespace {

// KIT_SCREENSHOT_DIR in the environment overrides the build-time directory of the same name.
QString screenshotDir() {
    const QString fromEnv = qEnvironmentVariable("KIT_SCREENSHOT_DIR");
    return fromEnv.isEmpty() ? QStringLiteral(KIT_SCREENSHOT_DIR) : fromEnv;
}

// Creates the directory each time, then renders the widget to an image; false when the file cannot
// be written.
bool save(QWidget& widget, const QString& name) {
    QDir().mkpath(screenshotDir());
    return widget.grab().save(screenshotDir() + "/" + name);
}

TEST(Screenshots, EveryPage) {
    CUpdateApp app;
    std::vector<const char*> argv{"modemburn"};
    ASSERT_TRUE(app.Prepare(static_cast<int>(argv.size()), argv.data()));
    CWizard wizard(QStringLiteral("Romsmith"), app);
    wizard.show();
    QApplication::processEvents();
    CPage0* page = wizard.page0();
    page->portList()->item(2)->setSelected(true);
    page->portList()->item(3)->setSelected(true);
    // Index 3 is 57600 in the page's rate list.
    page->rateBox()->setCurrentIndex(3);
    page->pathEdit()->setText(QStringLiteral("/home/user/firmware/modem_v1.3.hex"));
    EXPECT_TRUE(save(wizard, "page0_parameters.png"));

    // The progress and results pages, from a command-line run over ports that are not there.
    CUpdateApp run;
    std::vector<const char*> runArgv{"modemburn", "-p", "3,4", "-r", "57600", "-f", "x.hex"};
    // Ports 3 and 4 with a named image start the wizard on the progress page with its jobs already
    // running.
    ASSERT_TRUE(run.Prepare(static_cast<int>(runArgv.size()), runArgv.data()));
    CWizard progress(QStringLiteral("Romsmith"), run);
    progress.show();
    QApplication::processEvents();
    EXPECT_TRUE(save(progress, "page4_progress.png"));
    // Waiting for every job first means the direct OnTimer call sees them all finished, so it
    // shows the complete state and enables Next without waiting a one-second tick.
    for (const auto& e : run.portEntries) job_Wait(&e->job);
    progress.page4()->OnTimer();
    QApplication::processEvents();
    EXPECT_TRUE(save(progress, "page4_complete.png"));
    ASSERT_TRUE(progress.pressNext());
    QApplication::processEvents();
    EXPECT_TRUE(save(progress, "page6_results.png"));
}

}  // namespace
