/*
 * Drives the update wizard through its start-up parsing, the parameters page, cancelling, the wait
 * for workers, and the progress and results pages, without a modem: the ports named here cannot be
 * opened, so every job ends quickly. Each test relies on WizardFixture, which records message
 * boxes instead of showing them and answers the file dialog from fileDialogAnswer, where nullopt
 * stands for a cancelled dialog. Tests either call Prepare and build a CWizard on the application
 * themselves, or call Run and act from a queued timer once its modal wizard is up. Button states
 * are checked only after processEvents, because the wizard sets them on a queued call after each
 * page change.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <map>

#include "parameters_page.h"
#include "progress_page.h"
#include "results_page.h"
#include "wizard_fixture.h"

namespace {

// A readable file to name on the parameters page.
class TempHexFile {
  public:
    // The file lives inside a fresh temporary folder, so it is removed with the object; if opening
    // fails nothing is written and later checks see a missing file instead.
    TempHexFile() : path_(dir_.filePath(QStringLiteral("image.hex"))) {
        QFile file(path_);
        if (file.open(QIODevice::WriteOnly)) file.write(":00000001FF\n");
    }
    const QString& path() const { return path_; }
    // The temporary folder itself, used by NextCheckTest both as a path that is a folder and as
    // the parent of a file that never exists.
    QString folder() const { return dir_.path(); }

  private:
    // Declared before path_ so the folder exists when path_ is built from it in the constructor.
    QTemporaryDir dir_;
    QString path_;
};

// ---------------------------------------------------------------------------------------------
// Start-up: which list is built, and the image prompt of command-line mode.

struct StartCase {
    // Arguments without the program name; prepare() adds it.
    std::vector<std::string> args;
    // The file dialog's answer if the image prompt appears; nullopt means the user cancelled it.
    std::optional<QString> dialogAnswer;
    // What Prepare is expected to return; false only for the cancelled prompt.
    bool prepared;
    // Whether the information message and exactly one file dialog are expected.
    bool prompted;
    QStringList ports;  // display names of portEntries (wizard mode: only checks the count)
    int rate;           // every job's baudRate
    QString imagePath;  // of every HexFileEntry ("" when none is made)
};

// Gets the fixture's handlers and a table parameter, so each StartCase runs against fresh
// recorders.
class StartUpTest : public WizardFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUpTest, BuildsTheListsOfTheMode) {
    const StartCase& c = GetParam();
    fileDialogAnswer = c.dialogAnswer;
    CUpdateApp app;
    // ExitCode must stay 0 in every case, including the one where Prepare returns false after the
    // prompt is cancelled.
    EXPECT_EQ(prepare(app, c.args), c.prepared);
    EXPECT_EQ(app.ExitCode(), 0);
    ASSERT_EQ(messages.size(), c.prompted ? 1u : 0u);
    EXPECT_EQ(fileDialogs, c.prompted ? 1 : 0);
    if (c.prompted) {
        EXPECT_EQ(messages[0].text,
                  "You will need to select the *.HEX file that will be used to update the Modem "
                  "Firmware.");
        EXPECT_EQ(messages[0].icon, MessageIcon::Information);
        // The prompt is raised before any wizard window exists, so it is shown with no parent
        // widget.
        EXPECT_FALSE(messages[0].hadParent);
    }
    // "ALL" marks wizard mode: every port from COM1 to COM255 gets an entry and no image is built
    // until the user presses Next.
    if (c.ports.size() == 1 && c.ports[0] == "ALL") {
        ASSERT_EQ(app.portEntries.size(), 255u);
        EXPECT_EQ(app.portEntries.front()->DisplayName(), "COM1");
        EXPECT_EQ(app.portEntries.back()->DisplayName(), "COM255");
        EXPECT_TRUE(app.hexFiles.empty());
    } else {
        EXPECT_EQ(displayNames(app), c.ports);
        // In command-line mode there is one image entry per port entry, all with the same path;
        // for the cancelled prompt both lists are empty, so the loop checks nothing.
        ASSERT_EQ(app.hexFiles.size(), app.portEntries.size());
        for (const auto& h : app.hexFiles) EXPECT_EQ(QString::fromStdString(h->path), c.imagePath);
    }
    // Whatever the mode, each new entry starts with the same options and a job that still reports
    // UR_RUNNING, since no worker has run yet.
    for (const auto& e : app.portEntries) {
        EXPECT_EQ(e->job.baudRate, c.rate);
        EXPECT_EQ(e->defaultOptions, 0x24u);
        EXPECT_EQ(job_Result(&e->job), UR_RUNNING);
    }
}

// The cases show that spaces after commas are accepted, a repeated port gives two entries, slash
// options and upper case work, a rate that is not a number falls back to 115200, a port number is
// copied into the name digit for digit, and an unknown option such as "-pp" or a lone "-f" leaves
// the program in wizard mode with all 255 ports.
INSTANTIATE_TEST_SUITE_P(
    Table, StartUpTest,
    ::testing::Values(
        StartCase{{"-p", "2,4", "-r", "57600", "-f", "image.hex"},
                  std::nullopt,
                  true,
                  false,
                  {"COM2", "COM4"},
                  57600,
                  "image.hex"},
        StartCase{{"-p", "1, 3,5", "-r", "9600"},
                  QStringLiteral("/fw/new.hex"),
                  true,
                  true,
                  {"COM1", "COM3", "COM5"},
                  9600,
                  "/fw/new.hex"},
        // The prompt cancelled: nothing is built and the program ends with 0.
        StartCase{{"-p", "1", "-r", "9600"}, std::nullopt, false, true, {}, 0, ""},
        StartCase{{"-p", "3,3", "-r", "9600", "-f", "x.hex"},
                  std::nullopt,
                  true,
                  false,
                  {"COM3", "COM3"},
                  9600,
                  "x.hex"},
        StartCase{{"/R", "fast", "/P", "6", "-f", "x.hex"},
                  std::nullopt,
                  true,
                  false,
                  {"COM6"},
                  115200,
                  "x.hex"},
        // The value after -p is "-f" and nothing else: no image came, so the prompt asks for
        // one; x.hex is ignored as any other word.
        StartCase{{"-r", "9600", "-p", "-f", "x.hex"},
                  QStringLiteral("/fw/new.hex"),
                  true,
                  true,
                  {"COM0"},
                  9600,
                  "/fw/new.hex"},
        // A file name that looks like an option is the file.
        StartCase{{"-f", "-fw.hex", "-p", "2", "-r", "9600"},
                  std::nullopt,
                  true,
                  false,
                  {"COM2"},
                  9600,
                  "-fw.hex"},
        // A port list without a rate runs from the command line at 115200.
        StartCase{{"-p", "7", "-f", "x.hex"}, std::nullopt, true, false, {"COM7"}, 115200, "x.hex"},
        StartCase{{"-p", "99999999999", "-r", "9600", "-f", "x.hex"},
                  std::nullopt,
                  true,
                  false,
                  {"COM99999999999"},
                  9600,
                  "x.hex"},
        StartCase{{"-f", "x.hex"}, std::nullopt, true, false, {"ALL"}, 115200, ""},
        StartCase{{"-pp", "1"}, std::nullopt, true, false, {"ALL"}, 115200, ""}));

// ---------------------------------------------------------------------------------------------
// The parameters page.

class ParametersPageTest : public WizardFixture {
  protected:
    // The base SetUp comes first so the message and dialog recorders are in place before the
    // wizard is built; the final processEvents lets the queued button setting of the first page
    // run.
    void SetUp() override {
        WizardFixture::SetUp();
        ASSERT_TRUE(prepare(app, {}));
        wizard = std::make_unique<CWizard>(QStringLiteral("Romsmith"), app);
        wizard->show();
        page = wizard->page0();
        ASSERT_NE(page, nullptr);
        processEvents();
    }
    // The wizard is destroyed before the recorders are cleared, so anything it shows while closing
    // is still captured; app, declared first, outlives it.
    void TearDown() override {
        wizard.reset();
        WizardFixture::TearDown();
    }

    // Rows are zero-based while names start at COM1: selectRows(2, 1) selects COM3, and
    // selectRows(0, 45) selects COM1 to COM45.
    void selectRows(int first, int count) {
        for (int row = first; row < first + count; ++row)
            page->portList()->item(row)->setSelected(true);
    }
    // Picks the rate by its shown text; a text not in the box gives index -1 and so no current
    // rate.
    void chooseRate(const QString& text) {
        page->rateBox()->setCurrentIndex(page->rateBox()->findText(text));
    }

    CUpdateApp app;
    std::unique_ptr<CWizard> wizard;
    CPage0* page = nullptr;
};

// Checks the first page as it appears after SetUp: the five rates with 115200 preselected, 255
// unselected ports, an empty path, a hidden boot-code box, and Next as the only way forward.
TEST_F(ParametersPageTest, ShowsItsControlsAndOnlyNext) {
    EXPECT_EQ(wizard->currentPage(), page);
    EXPECT_EQ(wizard->windowTitle(), "Ferrovane v1.3");
    EXPECT_EQ(wizard->caption(), "Romsmith");
    QStringList rates;
    for (int i = 0; i < page->rateBox()->count(); ++i) {
        rates << page->rateBox()->itemText(i);
        // Each rate's item data must equal the number in its text, since the data is what the page
        // reads back.
        EXPECT_EQ(page->rateBox()->itemData(i).toInt(), page->rateBox()->itemText(i).toInt());
    }
    EXPECT_EQ(rates, QStringList({"9600", "19200", "38400", "57600", "115200"}));
    EXPECT_EQ(page->rateBox()->currentText(), "115200");
    ASSERT_EQ(page->portList()->count(), 255);
    EXPECT_EQ(page->portList()->item(0)->text(), "COM1");
    EXPECT_EQ(page->portList()->item(254)->text(), "COM255");
    EXPECT_TRUE(page->portList()->selectedItems().isEmpty());
    EXPECT_TRUE(page->pathEdit()->text().isEmpty());
    EXPECT_FALSE(page->bootCodeCheck()->isVisible());
    EXPECT_EQ(page->bootCodeCheck()->text(), "B&oot Code");

    EXPECT_TRUE(wizard->nextButton()->isVisible());
    EXPECT_TRUE(wizard->nextButton()->isEnabled());
    EXPECT_FALSE(wizard->finishButton()->isVisible());
    EXPECT_FALSE(wizard->backButton()->isEnabled());
    EXPECT_TRUE(wizard->cancelButton()->isVisible());
}

// Uses a second wizard so its state can be read before any event has been processed, which the
// shared one in SetUp no longer allows.
TEST_F(ParametersPageTest, ButtonsAreSetAfterThePageChangeNotDuringIt) {
    CUpdateApp other;
    ASSERT_TRUE(prepare(other, {}));
    CWizard fresh(QStringLiteral("Romsmith"), other);
    fresh.show();  // shows the first page; its button setting is queued
    EXPECT_FALSE(fresh.nextButton()->isEnabled());
    processEvents();
    EXPECT_TRUE(fresh.nextButton()->isEnabled());
}

// A plain click with no modifier adds a line to the selection and a second click on it removes it,
// so the list toggles rather than replacing the selection.
TEST_F(ParametersPageTest, AClickTogglesAPortLine) {
    QListWidget* list = page->portList();
    // The rectangle is kept and reused for the third click, which unselects COM2.
    const QRect line = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, line.center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(2)).center());
    EXPECT_TRUE(list->item(1)->isSelected());
    EXPECT_TRUE(list->item(2)->isSelected());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, line.center());
    EXPECT_FALSE(list->item(1)->isSelected());
}

// name labels failures; selectPort chooses whether COM3 is selected; path chooses what is typed;
// message is the expected text.
struct NextCheckCase {
    const char* name;
    bool selectPort;
    enum { Empty, Missing, Folder, BadChecksum, BlankLine, Overlap } path;
    const char* message;  // %1: the path
};

class NextCheckTest : public ParametersPageTest,
                      public ::testing::WithParamInterface<NextCheckCase> {};

// Sets up one bad input, presses Next and checks that the page refuses with exactly one message
// and changes nothing in the application.
TEST_P(NextCheckTest, RefusesWithItsMessageAndStays) {
    const NextCheckCase& c = GetParam();
    TempHexFile hex;
    QString path;
    // Empty leaves path blank; Missing names a file with a space that is never created; Folder
    // names the temporary folder itself.
    if (c.path == NextCheckCase::Missing) path = hex.folder() + "/no such.hex";
    if (c.path == NextCheckCase::Folder) path = hex.folder();
    // Each bad image replaces the valid file's content. The BadChecksum and BlankLine images share
    // their first record except for its last byte; BlankLine adds an empty second line, and
    // Overlap adds a second record after that first line.
    const std::map<int, const char*> badImages{
        {NextCheckCase::BadChecksum, ":0400000001020304F1\n:00000001FF\n"},
        {NextCheckCase::BlankLine, ":0400000001020304F2\n\n:00000001FF\n"},
        {NextCheckCase::Overlap, ":0400000001020304F2\n:0100020009F4\n:00000001FF\n"},
    };
    // Only the three image cases rewrite the file; Truncate drops the record the constructor
    // wrote.
    if (const auto bad = badImages.find(c.path); bad != badImages.end()) {
        path = hex.path();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bad->second);
    }
    if (c.selectPort) selectRows(2, 1);
    // The path is typed key by key into the edit, as a user would, rather than set directly.
    QTest::keyClicks(page->pathEdit(), path);

    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);

    ASSERT_EQ(messages.size(), 1u) << c.name;
    QString expected = QString::fromUtf8(c.message);
    // Only messages that name the path carry %1, which is replaced by the typed path.
    if (expected.contains(QLatin1String("%1"))) expected = expected.arg(path);
    EXPECT_EQ(messages[0].text, expected) << c.name;
    // Refusals are parented to the wizard and have no icon, unlike the start-up prompt, which has
    // an Information icon and no parent.
    EXPECT_EQ(messages[0].icon, MessageIcon::None);
    EXPECT_TRUE(messages[0].hadParent);
    EXPECT_EQ(wizard->currentPage(), page);
    EXPECT_EQ(page->pathEdit()->text(), path);
    // A refused Next leaves the 255 wizard-mode entries in place and builds no image.
    EXPECT_EQ(app.portEntries.size(), 255u);
    EXPECT_TRUE(app.hexFiles.empty());
    EXPECT_EQ(app.ExitCode(), 0);
}

// The "no port" case also gives a missing file, so its message proves the port check runs before
// the path check.
INSTANTIATE_TEST_SUITE_P(Table, NextCheckTest,
                         ::testing::Values(
                             // The port check comes first, even when the path is bad too.
                             NextCheckCase{
                                 "no port", false, NextCheckCase::Missing,
                                 "ERROR: You must select at least one communications port."},
                             NextCheckCase{"no path", true, NextCheckCase::Empty,
                                           "ERROR: You must specify a .hex file."},
                             NextCheckCase{"missing file", true, NextCheckCase::Missing,
                                           "ERROR: Unable to open %1.\n\tPlease specify again."},
                             NextCheckCase{"folder", true, NextCheckCase::Folder,
                                           "ERROR: Unable to open %1.\n\tPlease specify again."},
                             // The image is checked whole before any port is touched.
                             NextCheckCase{"bad checksum", true, NextCheckCase::BadChecksum,
                                           "ERROR: %1 is not a valid .hex file:\n\tline 1: "
                                           "checksum mismatch (found 0xF1, expected 0xF2)."
                                           "\n\tPlease specify again."},
                             // Records that give one address different bytes: both lines.
                             NextCheckCase{"records that disagree", true, NextCheckCase::Overlap,
                                           "ERROR: %1 is not a valid .hex file:\n\tline 2 writes "
                                           "0x0002 as 0x09; line 1 wrote 0x03 there.\n\tPlease "
                                           "specify again."},
                             NextCheckCase{"blank line", true, NextCheckCase::BlankLine,
                                           "ERROR: %1 is not a valid .hex file:\n\tline 2: "
                                           "blank line.\n\tPlease specify again."}));

TEST_F(ParametersPageTest, KeepsTheChosenPortsAtTheChosenRate) {
    TempHexFile hex;
    // Set as if the command line had asked for boot code; pressing Next must clear it to 0.
    app.cmdInfo.bootCode = 1;  // as after "-b": the page never turns boot-code mode on
    // Rows 2 and 8 are COM3 and COM9, which must be all that remains in portEntries afterwards.
    page->portList()->item(2)->setSelected(true);
    page->portList()->item(8)->setSelected(true);
    chooseRate(QStringLiteral("57600"));
    page->pathEdit()->setText(hex.path());

    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);

    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(displayNames(app), QStringList({"COM3", "COM9"}));
    for (const auto& e : app.portEntries) EXPECT_EQ(e->job.baudRate, 57600);
    ASSERT_EQ(app.hexFiles.size(), 1u);
    EXPECT_EQ(QString::fromStdString(app.hexFiles[0]->path), hex.path());
    EXPECT_EQ(app.cmdInfo.bootCode, 0);
    // Next moves straight to the progress page, whose jobs start on the two chosen ports.
    EXPECT_EQ(wizard->currentPage(), wizard->page4());
    // The missing ports end at once; the page then lets the user go on.
    EXPECT_TRUE(waitFor([&] { return wizard->nextButton()->isEnabled(); }, 10000));
}

// Forty-five ports exceed the limit of forty; the page must refuse, not trim the selection.
TEST_F(ParametersPageTest, MoreThanFortyPortsAreRefusedWithAMessage) {
    TempHexFile hex;
    selectRows(0, 45);
    page->pathEdit()->setText(hex.path());
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);

    // Nothing is dropped behind the user's back: the page says why and keeps every choice.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "ERROR: Only 40 ports can be updated at once.\n\t45 are selected; please select "
              "fewer.");
    EXPECT_EQ(wizard->currentPage(), page);
    EXPECT_EQ(page->portList()->selectedItems().size(), 45);
    EXPECT_EQ(app.portEntries.size(), 255u);
    EXPECT_TRUE(app.hexFiles.empty());

    // Forty is allowed.
    for (int row = 40; row < 45; ++row) page->portList()->item(row)->setSelected(false);
    // Still one message: with COM1 to COM40 selected Next goes through without a new refusal.
    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    EXPECT_EQ(messages.size(), 1u);
    ASSERT_EQ(app.portEntries.size(), 40u);
    EXPECT_EQ(app.portEntries.front()->DisplayName(), "COM1");
    EXPECT_EQ(app.portEntries.back()->DisplayName(), "COM40");
    // The rate box was never touched, so each job gets its preselected 115200.
    for (const auto& e : app.portEntries) EXPECT_EQ(e->job.baudRate, 115200);
    EXPECT_EQ(wizard->currentPage(), wizard->page4());
    // Forty unopenable ports are given a longer wait than two before the progress page enables
    // Next.
    EXPECT_TRUE(waitFor([&] { return wizard->nextButton()->isEnabled(); }, 20000));
}

// Reads every label on the page to check the exact wording of the first step.
TEST_F(ParametersPageTest, StepsReadAsWritten) {
    QStringList texts;
    for (const QLabel* label : page->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("1.  Specify the .hex file to program."))
        << texts.join(QLatin1Char('|')).toStdString();
    // No label may contain the misspelling "progam".
    EXPECT_TRUE(texts.filter("progam").isEmpty());
}

// With focus on Browse, Enter must open the file dialog instead of pressing Next; elsewhere Enter
// still triggers Next.
TEST_F(ParametersPageTest, EnterOnTheFocusedBrowseButtonBrowses) {
    fileDialogAnswer = QStringLiteral("/firmware/v3.hex");
    // The window must be active for setFocus to take effect and for key events to reach the
    // focused button.
    wizard->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(wizard.get()));
    page->browseButton()->setFocus();
    ASSERT_TRUE(waitFor([&] { return page->browseButton()->hasFocus(); }, 2000));
    QTest::keyClick(page->browseButton(), Qt::Key_Return);
    EXPECT_EQ(fileDialogs, 1);
    // A press of Next here would have recorded the no-port refusal.
    EXPECT_TRUE(messages.empty());  // Next was not pressed
    EXPECT_EQ(page->pathEdit()->text(), "/firmware/v3.hex");
    EXPECT_EQ(wizard->currentPage(), page);

    // Elsewhere on the page Enter still means Next.
    page->pathEdit()->setFocus();
    ASSERT_TRUE(waitFor([&] { return page->pathEdit()->hasFocus(); }, 2000));
    // Enter in the path edit presses Next, which refuses since no port is selected; the dialog
    // count stays 1.
    QTest::keyClick(page->pathEdit(), Qt::Key_Return);
    EXPECT_EQ(fileDialogs, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "ERROR: You must select at least one communications port.");
}

// A cancelled dialog, given by nullopt, keeps the typed path; a chosen file replaces it, and other
// controls keep their values.
TEST_F(ParametersPageTest, BrowseFillsThePathOnlyWhenChosen) {
    page->pathEdit()->setText(QStringLiteral("typed.hex"));
    chooseRate(QStringLiteral("19200"));
    fileDialogAnswer = std::nullopt;
    QTest::mouseClick(page->browseButton(), Qt::LeftButton);
    EXPECT_EQ(fileDialogs, 1);
    EXPECT_EQ(page->pathEdit()->text(), "typed.hex");

    fileDialogAnswer = QStringLiteral("/firmware/v2.hex");
    QTest::mouseClick(page->browseButton(), Qt::LeftButton);
    EXPECT_EQ(page->pathEdit()->text(), "/firmware/v2.hex");
    EXPECT_EQ(page->rateBox()->currentText(), "19200");  // the other controls keep their state
}

// Selects COM5 and COM6 and then empties portEntries, so Next finds no entry for the chosen lines;
// the image has already been accepted, then the run ends with code 101.
TEST_F(ParametersPageTest, NoPortLeftEndsWith101AndOnlyFinish) {
    TempHexFile hex;
    selectRows(4, 2);
    page->pathEdit()->setText(hex.path());
    app.portEntries.clear();  // the selected lines now name entries that are gone

    QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "INTERNAL ERROR: No devices selected.");
    EXPECT_EQ(app.ExitCode(), 101);
    EXPECT_EQ(app.hexFiles.size(), 1u);
    EXPECT_TRUE(wizard->cancelLocked());
    EXPECT_EQ(wizard->currentPage(), page);
    processEvents();
    EXPECT_FALSE(wizard->nextButton()->isVisible());
    EXPECT_TRUE(wizard->finishButton()->isVisible());
    EXPECT_TRUE(wizard->finishButton()->isEnabled());
    EXPECT_FALSE(wizard->cancelButton()->isVisible());

    // Escape and the close box are both refused: the window stays up and the code stays 101.
    QTest::keyClick(wizard.get(), Qt::Key_Escape);
    wizard->close();
    processEvents();
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(app.ExitCode(), 101);

    // Only Finish closes the wizard, as accepted, and leaves the 101 in place.
    QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    EXPECT_EQ(app.ExitCode(), 101);
}

// ---------------------------------------------------------------------------------------------
// Cancel: allowed on the parameters page (exit code 1), refused from the progress page on.

enum class CancelWay { Button, Escape, CloseBox };

// Tries to cancel in each of the three ways a user can.
void cancelBy(CWizard& wizard, CancelWay way) {
    switch (way) {
        case CancelWay::Button:
            if (wizard.cancelButton()->isVisible()) {
                QTest::mouseClick(wizard.cancelButton(), Qt::LeftButton);
            } else {
                // A hidden button cannot be clicked with the mouse, so click() emits its signal
                // directly; the wizard must still refuse.
                wizard.cancelButton()->click();  // even a hidden button's command is refused
            }
            break;
        case CancelWay::Escape:
            QTest::keyClick(&wizard, Qt::Key_Escape);
            break;
        case CancelWay::CloseBox:
            wizard.close();
            break;
    }
}

// Waiting for workers at the end of a run keeps the event loop going and returns once every
// started worker has its result. The workers here are stand-ins whose results a timer writes.
TEST_F(WizardFixture, WaitingForWorkersKeepsTheEventLoopRunning) {
    // Builds entries by hand so no real worker runs; a timer plays the workers' part by writing
    // their results.
    CUpdateApp app;
    for (int n = 1; n <= 2; ++n) {
        auto entry = std::make_unique<PortEntry>();
        job_Init(&entry->job, cmd_DevicePath(n).c_str(), kDefaultRate);
        entry->workerStarted = true;
        app.portEntries.push_back(std::move(entry));
    }
    // An entry whose worker was never started has no result coming; WaitForWorkers must return
    // without waiting on it.
    auto notStarted = std::make_unique<PortEntry>();  // never gets a result; must not be awaited
    app.portEntries.push_back(std::move(notStarted));
    ASSERT_TRUE(app.WorkersRunning());

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    // After 300 ms only started entries get UR_ABORTED; this timer fires only if WaitForWorkers
    // keeps processing events.
    QTimer::singleShot(300, [&] {
        for (const auto& e : app.portEntries) {
            if (e->workerStarted) e->job.result.store(UR_ABORTED);
        }
    });
    QElapsedTimer clock;
    clock.start();
    app.WaitForWorkers();
    // At least 250 ms shows the wait really lasted until the results came; under 5000 ms shows it
    // then returned.
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 5000);
    // The 10 ms ticker should run about thirty times in 300 ms; five ticks is a loose lower bound
    // proving the loop kept turning.
    EXPECT_GE(ticks, 5) << "the event loop stood still while the workers ran";
    EXPECT_FALSE(app.WorkersRunning());
}

class CancelTest : public WizardFixture, public ::testing::WithParamInterface<CancelWay> {};

// Run with no arguments opens the wizard as a modal dialog; the zero-delay timer fires inside its
// event loop and cancels from there.
TEST_P(CancelTest, OnTheParametersPageEndsWithCode1) {
    CUpdateApp app;
    std::vector<const char*> argv{"modemburn"};
    bool driven = false;
    QTimer::singleShot(0, [&] {
        auto* wizard = dynamic_cast<CWizard*>(QApplication::activeModalWidget());
        // A failed ASSERT here leaves only the lambda, so driven records whether the cancel was
        // attempted at all.
        ASSERT_NE(wizard, nullptr);
        driven = true;
        cancelBy(*wizard, GetParam());
    });
    EXPECT_EQ(app.Run(static_cast<int>(argv.size()), argv.data()), 1);
    EXPECT_TRUE(driven);
    EXPECT_TRUE(messages.empty());
    // Cancelling on the parameters page must leave every job untouched.
    for (const auto& e : app.portEntries) EXPECT_EQ(job_Result(&e->job), UR_RUNNING);  // untouched
}

TEST_P(CancelTest, FromTheProgressPageIsRefused) {
    CUpdateApp app;
    // Command-line arguments start the wizard on the progress page, where cancelling is locked
    // from the outset.
    ASSERT_TRUE(prepare(app, {"-p", "11,12", "-r", "9600", "-f", "x.hex"}));
    CWizard wizard(QStringLiteral("Romsmith"), app);
    wizard.show();
    ASSERT_EQ(wizard.currentPage(), wizard.page4());
    EXPECT_TRUE(wizard.cancelLocked());
    processEvents();
    EXPECT_FALSE(wizard.cancelButton()->isVisible());

    cancelBy(wizard, GetParam());
    processEvents();
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(wizard.currentPage(), wizard.page4());
    EXPECT_EQ(app.ExitCode(), 0);

    // And on the results page.
    ASSERT_TRUE(waitFor([&] { return wizard.nextButton()->isEnabled(); }, 10000));
    ASSERT_TRUE(wizard.pressNext());
    cancelBy(wizard, GetParam());
    processEvents();
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(app.ExitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelTest,
                         ::testing::Values(CancelWay::Button, CancelWay::Escape,
                                           CancelWay::CloseBox));

// ---------------------------------------------------------------------------------------------
// Progress and results pages over ports that cannot be opened.

TEST_F(WizardFixture, CommandLineRunShowsProgressThenResults) {
    // Walks a command-line run by hand: the jobs are waited on directly and the page's timer
    // handler is called once, instead of waiting for the timer.
    CUpdateApp app;
    ASSERT_TRUE(prepare(app, {"-p", "3,4", "-r", "9600", "-f", "x.hex"}));
    CWizard wizard(QStringLiteral("Romsmith"), app);
    // Command-line mode has no parameters page at all.
    EXPECT_EQ(wizard.page0(), nullptr);
    wizard.show();
    CPage4* progress = wizard.page4();
    ASSERT_EQ(wizard.currentPage(), progress);
    EXPECT_TRUE(progress->ticking());
    EXPECT_EQ(progress->slowestPercent(), 100);
    EXPECT_EQ(progress->progressBar()->value(), 0);
    EXPECT_TRUE(progress->statusLabel()->text().isEmpty());
    processEvents();
    // While the jobs run, Finish is shown but disabled and pressFinish fails.
    EXPECT_TRUE(wizard.finishButton()->isVisible());
    EXPECT_FALSE(wizard.finishButton()->isEnabled());
    EXPECT_FALSE(wizard.nextButton()->isVisible());
    EXPECT_FALSE(wizard.pressFinish());

    // Once every job has ended, a single OnTimer stops the ticking, fills the bar and shows the
    // completion text.
    for (const auto& e : app.portEntries) job_Wait(&e->job);
    progress->OnTimer();
    EXPECT_FALSE(progress->ticking());
    EXPECT_EQ(progress->statusLabel()->text(), "Programming Complete");
    EXPECT_EQ(progress->progressBar()->value(), 100);
    processEvents();
    EXPECT_TRUE(wizard.nextButton()->isEnabled());
    EXPECT_FALSE(wizard.finishButton()->isVisible());

    ASSERT_TRUE(wizard.pressNext());
    CPage6* results = wizard.page6();
    ASSERT_EQ(wizard.currentPage(), results);
    QStringList lines;
    for (int i = 0; i < results->resultsList()->count(); ++i)
        lines << results->resultsList()->item(i)->text();
    // One line per port in the order given, each with its failure reason.
    EXPECT_EQ(lines, QStringList({"COM3 : Unable to open port", "COM4 : Unable to open port"}));
    EXPECT_EQ(results->summaryLabel()->text(), "0 of 2 updated successfully");
    processEvents();
    EXPECT_TRUE(wizard.finishButton()->isEnabled());
    ASSERT_TRUE(wizard.pressFinish());
    // Failed ports do not change the exit code: it stays 0.
    EXPECT_EQ(app.ExitCode(), 0);
}

// Port numbers of 0, -1, 2^31 and thirty digits must each end as a port that cannot be opened, not
// stop the run.
TEST_F(WizardFixture, OversizedPortNumberEndsAsUnableToOpenPort) {
    CUpdateApp app;
    ASSERT_TRUE(prepare(app, {"-p", "0,-1,2147483648,123456789012345678901234567890", "-r", "9600",
                              "-f", "x.hex"}));
    CWizard wizard(QStringLiteral("Romsmith"), app);
    wizard.show();
    ASSERT_TRUE(waitFor([&] { return wizard.nextButton()->isEnabled(); }, 10000));
    ASSERT_TRUE(wizard.pressNext());
    QListWidget* list = wizard.page6()->resultsList();
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), "COM0 : Unable to open port");
    EXPECT_EQ(list->item(1)->text(), "COM-1 : Unable to open port");
    EXPECT_EQ(list->item(2)->text(), "COM2147483648 : Unable to open port");
    // The thirty-digit number is shown by its first sixteen digits, unlike the eleven-digit one in
    // StartUpTest, which is kept whole.
    EXPECT_EQ(list->item(3)->text(), "COM1234567890123456 : Unable to open port");
}

}  // namespace
