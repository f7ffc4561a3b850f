// The wizard at its limit, end to end: 45 emulated modems offered on the parameters page, the
// first 40 lines selected (the most it takes at once), and the wizard updating them from its
// progress page, on the offscreen platform, while a scripted user presses Next and Finish.
//
//   wizard_ports_bench [--kib K]      (default 64 KiB at 115200)
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bench_run.h"
#include "parameters_page.h"
#include "progress_page.h"
#include "results_page.h"
#include "ui_hooks.h"
#include "update_app.h"
#include "wizard.h"

namespace {

constexpr int kOffered = 45;  // emulated modems, more than the wizard takes
constexpr int kLimit = CPage0::kMaxSelectedPorts;

// Fills in the parameters page, then presses Next whenever it can and Finish at the end.
struct ScriptedUser {
    QString hexPath;
    bool parametersDone = false;
    std::chrono::steady_clock::time_point started, programmed;
    QStringList results;
    QString summary;
    bool finished = false;

    void step() {
        auto* wizard = dynamic_cast<CWizard*>(QApplication::activeModalWidget());
        if (wizard == nullptr) return;
        if (!parametersDone && wizard->currentPage() == wizard->page0()) {
            CPage0* page = wizard->page0();
            page->pathEdit()->setText(hexPath);
            for (int row = 0; row < kLimit && row < page->portList()->count(); ++row)
                page->portList()->item(row)->setSelected(true);
            started = std::chrono::steady_clock::now();
            parametersDone = wizard->pressNext();
        } else if (wizard->currentPage() == wizard->page4()) {
            if (wizard->pressNext()) programmed = std::chrono::steady_clock::now();
        } else if (wizard->currentPage() == wizard->page6()) {
            QListWidget* list = wizard->page6()->resultsList();
            results.clear();
            for (int i = 0; i < list->count(); ++i) results << list->item(i)->text();
            summary = wizard->page6()->summaryLabel()->text();
            finished = wizard->pressFinish();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    long kib = 0;
    if (!bench_ImageKib(argc, argv, &kib)) return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    bench_RaiseFileLimit();

    const std::string bin = bench_ProgramDir();
    const std::string dir = bench_TempDir("wizard_ports");
    BenchImage image;
    if (dir.empty() ||
        !bench_WriteImage(dir + "/image.hex", static_cast<std::size_t>(kib) << 10, &image))
        return 1;
    std::printf(
        "Wizard at its limit: %d of %d offered ports selected, %ld KiB at 115200 bit/s, "
        "paced emulated modems, offscreen\n",
        kLimit, kOffered, kib);
    std::fflush(stdout);
    SimProcess sim;
    std::string error;
    if (!sim.start(bin + "/modemsim", dir, {"--ports", "1-" + std::to_string(kOffered), "--pace"},
                   &error)) {
        std::fprintf(stderr, "wizard_ports_bench: %s\n", error.c_str());
        return 1;
    }
    setenv("COM_PORT_DIR", sim.comDir().c_str(), 1);

    QStringList messages;
    wiz_SetMessageBoxHandler([&](QWidget*, const QString& text, MessageIcon) { messages << text; });
    ScriptedUser user;
    user.hexPath = QString::fromStdString(image.hexPath);
    QTimer keyboard;
    QObject::connect(&keyboard, &QTimer::timeout, [&] { user.step(); });
    keyboard.start(50);
    int code = -1;
    {
        CUpdateApp app;
        const char* args[] = {"modemburn"};
        code = app.Run(1, args);
    }
    keyboard.stop();
    // The emulator ends by itself only when every port it serves has finished; the five ports
    // the wizard left alone never start, so it is stopped here, once the last image is saved.
    sim.waitExit(1500);

    int written = 0, untouched = 0;
    for (int com = 1; com <= kOffered; ++com) {
        const bool has = std::filesystem::exists(sim.flashPath(com));
        if (com <= kLimit)
            written += has && bench_ReadFile(sim.flashPath(com)) == image.bytes;
        else
            untouched += !has;
    }
    const double seconds = std::chrono::duration<double>(user.programmed - user.started).count();
    const WireBudget w = bench_WireBudget(image.bytes.size(), 115200);
    const bool ok = code == 0 && user.finished && messages.isEmpty() &&
                    user.results.size() == kLimit && written == kLimit &&
                    untouched == kOffered - kLimit;
    std::printf("  result lines          %lld (%s)\n", static_cast<long long>(user.results.size()),
                user.summary.toLocal8Bit().constData());
    std::printf("  flash written         %d of %d; ports beyond the limit untouched: %d of %d\n",
                written, kLimit, untouched, kOffered - kLimit);
    std::printf("  Next to Programming Complete  %.3f s   protocol minimum %.3f s   ratio %.4f\n",
                seconds, w.total(), seconds / w.total());
    std::printf("  exit code %d, message boxes %lld   %s\n", code,
                static_cast<long long>(messages.size()), ok ? "met" : "FAILED");
    if (ok)
        std::filesystem::remove_all(dir);
    else
        std::printf("  see %s\n", dir.c_str());
    return ok ? 0 : 1;
}
