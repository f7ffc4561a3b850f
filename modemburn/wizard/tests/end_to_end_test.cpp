// The whole program path against emulated modems: start-up from a command line, the progress
// page running real workers over pseudo-terminals, the results page, Finish and the exit code.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "modem_sim.h"
#include "progress_page.h"
#include "results_page.h"
#include "wizard_fixture.h"

namespace {

// An Intel HEX file of count bytes from address 0, 16 bytes a record.
std::vector<std::uint8_t> writeImage(const QString& path, std::size_t count) {
    std::vector<std::uint8_t> image(count);
    for (std::size_t i = 0; i < count; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return {};
    for (std::size_t at = 0; at < count; at += 16) {
        const std::size_t n = std::min<std::size_t>(16, count - at);
        unsigned sum = static_cast<unsigned>(n + (at >> 8) + (at & 0xFF));
        char line[64];
        std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(n),
                      static_cast<unsigned>(at));
        QByteArray record(line);
        for (std::size_t i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, "%02X", image[at + i]);
            record += line;
            sum += image[at + i];
        }
        std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        record += line;
        file.write(record);
    }
    file.write(":00000001FF\n");
    return image;
}

// Where two images first differ, for a readable failure.
std::string firstDifference(const std::vector<std::uint8_t>& got,
                            const std::vector<std::uint8_t>& want) {
    if (got == want) return "equal";
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
           ", first difference at " + std::to_string(i);
}

// Presses Next when the progress page allows it and Finish on the results page, recording what
// the user saw on the way.
struct UserAtTheKeyboard {
    QStringList statusLines;
    QStringList resultLines;
    QStringList resultTips;  // each line's tooltip
    QString summary;
    bool finished = false;
    bool pictured = false;

    void step() {
        auto* wizard = dynamic_cast<CWizard*>(QApplication::activeModalWidget());
        if (wizard == nullptr) return;
        if (wizard->currentPage() == wizard->page4()) {
            const QString status = wizard->page4()->statusLabel()->text();
            if (!status.isEmpty() && !statusLines.contains(status)) statusLines << status;
            if (!status.trimmed().isEmpty() && status != "Programming Complete" && !pictured) {
                // What a user sees while the modems are being written.
                QDir().mkpath(QStringLiteral(KIT_SCREENSHOT_DIR));
                pictured =
                    wizard->grab().save(QStringLiteral(KIT_SCREENSHOT_DIR) + "/page4_running.png");
            }
            wizard->pressNext();
        } else if (wizard->currentPage() == wizard->page6()) {
            QListWidget* list = wizard->page6()->resultsList();
            resultLines.clear();
            resultTips.clear();
            for (int i = 0; i < list->count(); ++i) {
                resultLines << list->item(i)->text();
                resultTips << list->item(i)->toolTip();
            }
            summary = wizard->page6()->summaryLabel()->text();
            finished = wizard->pressFinish();
        }
    }
};

class EndToEndTest : public WizardFixture {
  protected:
    void SetUp() override {
        WizardFixture::SetUp();
        const char* comDir = std::getenv("COM_PORT_DIR");
        ASSERT_NE(comDir, nullptr);
        sim.setLinkDir(comDir);
        ASSERT_TRUE(dir.isValid());
        hexPath = dir.filePath(QStringLiteral("image.hex"));
        image = writeImage(hexPath, 9000);  // three blocks: 4096, 4096, 808
        ASSERT_FALSE(image.empty());
        // Blocks go out in whole 128-byte lines, the fill erased (0xFF).
        flash = image;
        flash.resize((image.size() + 127) / 128 * 128, 0xFF);
    }

    // Runs the program's start-up with these arguments while a user presses Next and Finish.
    int run(const std::vector<std::string>& args, UserAtTheKeyboard& user) {
        std::vector<const char*> argv{"modemburn"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        QTimer keyboard;
        QObject::connect(&keyboard, &QTimer::timeout, [&] { user.step(); });
        keyboard.start(100);
        CUpdateApp app;
        return app.Run(static_cast<int>(argv.size()), argv.data());
    }

    ModemSim sim;
    QTemporaryDir dir;
    QString hexPath;
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> flash;  // what a modem holds after the update
};

TEST_F(EndToEndTest, TwoModemsUpdatedFromTheCommandLine) {
    sim.addPort(21);
    sim.addPort(22);
    ASSERT_TRUE(sim.start()) << sim.error();

    UserAtTheKeyboard user;
    const int code = run({"-p", "21,22", "-r", "57600", "-f", hexPath.toStdString()}, user);
    sim.stop();

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(user.finished);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(user.resultLines,
              QStringList({"COM21 : Update successful", "COM22 : Update successful"}));
    EXPECT_EQ(user.summary, "2 of 2 updated successfully");
    EXPECT_TRUE(user.statusLines.contains("Programming Complete"))
        << user.statusLines.join('|').toStdString();
    for (int com : {21, 22}) {
        const ModemPortReport report = sim.report(com);
        EXPECT_EQ(firstDifference(report.flash, flash), "equal") << "COM" << com;
        EXPECT_EQ(report.agreedRate, 57600) << "COM" << com;
        EXPECT_EQ(report.ends, 1) << "COM" << com;
        EXPECT_TRUE(report.violations.empty()) << "COM" << com << ": " << report.violations.front();
    }
}

TEST_F(EndToEndTest, OneModemUpdatedAndOnePortMissing) {
    sim.addPort(23);
    ASSERT_TRUE(sim.start()) << sim.error();

    UserAtTheKeyboard user;
    const int code = run({"-p", "23,24", "-r", "57600", "-f", hexPath.toStdString()}, user);
    sim.stop();

    EXPECT_EQ(code, 0);
    EXPECT_EQ(user.resultLines,
              QStringList({"COM23 : Update successful", "COM24 : Unable to open port"}));
    EXPECT_EQ(user.summary, "1 of 2 updated successfully");
    EXPECT_EQ(firstDifference(sim.report(23).flash, flash), "equal");
}

TEST_F(EndToEndTest, MissingImageEndsEveryPortWithItsOwnResult) {
    sim.addPort(25);
    ASSERT_TRUE(sim.start()) << sim.error();

    UserAtTheKeyboard user;
    const int code =
        run({"-p", "25", "-r", "57600", "-f", (dir.path() + "/gone.hex").toStdString()}, user);
    sim.stop();

    EXPECT_EQ(code, 0);
    EXPECT_EQ(user.resultLines, QStringList({"COM25 : Unable to open .HEX file"}));
    EXPECT_EQ(user.summary, "0 of 1 updated successfully");
}

// From the command line a bad image reaches no modem: every port ends "Bad .HEX file" with
// nothing sent, and one still missing says so.
TEST_F(EndToEndTest, BadImageSendsNothingToAnyPort) {
    QFile text(hexPath);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    QByteArray bytes = text.readAll();
    text.close();
    bytes.insert(bytes.indexOf('\n', 2000) + 1, "\n");  // a blank line well inside the image
    const QString bad = dir.filePath(QStringLiteral("bad.hex"));
    QFile out(bad);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    sim.addPort(26);
    sim.addPort(27);
    ASSERT_TRUE(sim.start()) << sim.error();

    UserAtTheKeyboard user;
    const int code = run({"-p", "26,27,28", "-r", "57600", "-f", bad.toStdString()}, user);
    sim.stop();

    EXPECT_EQ(code, 0);
    EXPECT_EQ(user.resultLines, QStringList({"COM26 : Bad .HEX file", "COM27 : Bad .HEX file",
                                             "COM28 : Unable to open port"}));
    for (int com : {26, 27}) {
        EXPECT_EQ(sim.report(com).bytesReceived, 0u) << "COM" << com;
        EXPECT_EQ(sim.report(com).ends, 0) << "COM" << com;
    }
}

// A failed port's line says why on its tooltip, in the engine's words; a good one needs none.
TEST_F(EndToEndTest, EachFailedPortSaysWhyOnItsResultLine) {
    ModemPortOptions refusing;
    refusing.refuse[2] = 3;  // the second block, at 0x001000
    sim.addPort(26);
    sim.addPort(27, refusing);
    ASSERT_TRUE(sim.start()) << sim.error();

    UserAtTheKeyboard user;
    const int code = run({"-p", "26,27,29", "-r", "57600", "-f", hexPath.toStdString()}, user);
    sim.stop();

    EXPECT_EQ(code, 0);
    ASSERT_EQ(user.resultLines,
              QStringList({"COM26 : Update successful", "COM27 : Failure to verify update",
                           "COM29 : Unable to open port"}));
    EXPECT_EQ(user.summary, "1 of 3 updated successfully");
    ASSERT_EQ(user.resultTips.size(), 3);
    EXPECT_EQ(user.resultTips[0], "");
    EXPECT_TRUE(user.resultTips[1].contains("0x001000") &&
                user.resultTips[1].contains("refused 3 times"))
        << user.resultTips[1].toStdString();
    EXPECT_TRUE(user.resultTips[2].contains("COM29")) << user.resultTips[2].toStdString();
}

}  // namespace
