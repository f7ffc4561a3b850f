/*
 * Builds the run's port list from the command line and drives the wizard over it, then makes sure
 * every update worker has ended before the exit code is read. Prepare fills portEntries, and in
 * command-line mode a matching hexFiles entry for each port. Run then shows the wizard modally.
 * The stop and wait helpers all decide by WorkersRunning, which only looks at entries whose
 * workerStarted is set.
 */
#include "update_app.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include "ui_hooks.h"
#include "wizard.h"

CUpdateApp::~CUpdateApp() {
    // Workers are stopped and joined before the entries they work on are freed.
    StopAllJobs();
    portEntries.clear();
    hexFiles.clear();
}

void CUpdateApp::StopAllJobs() {
    if (WorkersRunning()) job_AbortAll();
    for (const auto& entry : portEntries) job_Wait(&entry->job);
}

bool CUpdateApp::WorkersRunning() const {
    for (const auto& entry : portEntries) {
        if (entry->workerStarted && job_Result(&entry->job) == UR_RUNNING) return true;
    }
    return false;
}

void CUpdateApp::AbortAndWaitForWorkers() {
    if (WorkersRunning()) job_AbortAll();
    WaitForWorkers();
}

void CUpdateApp::WaitForWorkers() {
    if (WorkersRunning()) {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(kStopPollMs);
        // Checked every kStopPollMs (100 ms) inside a nested loop, so windows keep repainting
        // while the workers finish.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!WorkersRunning()) loop.quit();
        });
        poll.start();
        loop.exec();
    }
    // A result is its worker's last write, so these joins end at once.
    for (const auto& entry : portEntries) job_Wait(&entry->job);
}

bool CUpdateApp::Prepare(int argc, const char* const* argv) {
    // The code and the command-line state are reset first, so a second Prepare starts from
    // nothing.
    wizardError.SetCode(WizardError::kNoError);
    cmdInfo.Reset();
    cmd_ParseCommandLine(&cmdInfo, argc, argv);

    if (cmd_ChooseMode(cmdInfo) == RunMode::Wizard) {
        BuildWizardList();
        return true;
    }
    std::string hexPath = cmdInfo.hexFile;
    if (hexPath.empty()) {
        wiz_MessageBox(nullptr,
                       QStringLiteral("You will need to select the *.HEX file that will be used "
                                      "to update the Modem Firmware."),
                       MessageIcon::Information);
        const std::optional<QString> chosen = wiz_OpenHexFileDialog(nullptr);
        // A cancelled prompt leaves the code at kNoError, so the program ends with 0.
        if (!chosen) return false;
        hexPath = QFile::encodeName(*chosen).toStdString();
        cmdInfo.hexFile = hexPath;
    }
    BuildCommandLineList(hexPath);
    return true;
}

void CUpdateApp::BuildCommandLineList(const std::string& hexPath) {
    const int32_t rate = cmd_CommandLineRate(cmdInfo);
    for (const std::string& path : cmd_PortDevicePaths(cmdInfo.portList)) {
        auto entry = std::make_unique<PortEntry>();
        // job_Init gets kDefaultRate, then the command-line rate replaces baudRate.
        job_Init(&entry->job, path.c_str(), kDefaultRate);
        entry->job.baudRate = rate;
        portEntries.push_back(std::move(entry));
        // There is one image entry per port, so hexFiles[i] belongs to portEntries[i].
        hexFiles.push_back(std::make_unique<HexFileEntry>(HexFileEntry{hexPath}));
    }
}

void CUpdateApp::BuildWizardList() {
    for (int n = 1; n <= kWizardPortCount; ++n) {
        auto entry = std::make_unique<PortEntry>();
        job_Init(&entry->job, cmd_DevicePath(n).c_str(), kDefaultRate);
        portEntries.push_back(std::move(entry));
    }
}

int CUpdateApp::Run(int argc, const char* const* argv) {
    if (!Prepare(argc, argv)) return ExitCode();
    {
        CWizard wizard(QStringLiteral("Romsmith"), *this);
        wizard.exec();
    }
    // The sheet closes only before any job started or after every job ended; make sure anyway,
    // without blocking the event loop.
    AbortAndWaitForWorkers();
    return ExitCode();
}
