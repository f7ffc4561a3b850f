// modemburn-cli: the update engine for scripts and production lines, without a display.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_options.h"
#include "console.h"
#include "job.h"

namespace {

struct Port {
    std::string name;
    std::unique_ptr<PortJob> job = std::make_unique<PortJob>();
    JobSnapshot shown{-1, UR_RUNNING, {}, {}};  // what was last printed
};

bool sameView(const JobSnapshot& a, const JobSnapshot& b) {
    return a.progress == b.progress && a.result == b.result &&
           std::string(a.statusText) == b.statusText &&
           std::string(a.progressCode) == b.progressCode;
}

class Display {
  public:
    Display(std::vector<Port>& ports, bool json, bool terminal)
        : ports_(ports), json_(json), terminal_(terminal) {}

    // Called often; prints what the mode asks for.
    void refresh(bool final) {
        const auto now = std::chrono::steady_clock::now();
        if (!json_ && terminal_) {
            if (final || now >= nextRedraw_) redraw();
            nextRedraw_ = now + std::chrono::seconds(1);
            return;
        }
        for (Port& p : ports_) {
            JobSnapshot s = job_Snapshot(p.job.get());
            if (sameView(s, p.shown)) continue;
            if (s.progress != p.shown.progress || std::string(s.statusText) != p.shown.statusText) {
                std::string line =
                    json_ ? cli_JsonProgress(p.name, s.progress, s.progressCode, s.statusText)
                          : cli_PortLine(p.name, s.progress, s.statusText);
                std::printf("%s\n", line.c_str());
            }
            p.shown = s;
        }
        std::fflush(stdout);
    }

  private:
    void redraw() {
        if (drawn_) std::printf("\x1b[%zuA", ports_.size());
        for (Port& p : ports_) {
            JobSnapshot s = job_Snapshot(p.job.get());
            std::printf("\r\x1b[2K%s\n", cli_PortLine(p.name, s.progress, s.statusText).c_str());
        }
        drawn_ = true;
        std::fflush(stdout);
    }

    std::vector<Port>& ports_;
    bool json_;
    bool terminal_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point nextRedraw_{};
};

bool anyRunning(const std::vector<Port>& ports) {
    for (const Port& p : ports)
        if (job_Result(p.job.get()) == UR_RUNNING) return true;
    return false;
}

int reportResults(const std::vector<Port>& ports, bool json) {
    int succeeded = 0;
    for (const Port& p : ports) {
        const int32_t result = job_Result(p.job.get());
        succeeded += result == UR_SUCCESS;
        if (json)
            std::printf("%s\n",
                        cli_JsonResult(p.name, result, job_ResultText(p.job.get())).c_str());
        else
            std::printf("%s : %s\n", p.name.c_str(), job_ResultText(p.job.get()));
    }
    const int total = static_cast<int>(ports.size());
    if (json)
        std::printf("%s\n", cli_JsonSummary(succeeded, total).c_str());
    else
        std::printf("%d of %d updated successfully\n", succeeded, total);
    return succeeded == total ? 0 : 1;
}

int runUpdate(const CliRequest& request) {
    std::vector<Port> ports(request.devicePaths.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ports[i].name = cmd_DisplayName(request.devicePaths[i].c_str());
        job_Init(ports[i].job.get(), request.devicePaths[i].c_str(), kDefaultRate);
        ports[i].job->baudRate = request.rate;
    }
    console_CatchStopSignals();
    const std::string image = request.info.hexFile;
    for (Port& p : ports) {
        if (job_Start(p.job.get(), image.c_str(), OPT_WIZARD_DEFAULT, false,
                      request.info.bootCode != 0) == 0) {
            // No worker: the job cannot run, and counts as failed.
            p.job->result = UR_PORT_OPEN_FAILED;
        }
    }
    Display display(ports, request.json, console_IsTerminal());
    bool aborting = false;
    while (anyRunning(ports)) {
        if (console_StopRequested() && !aborting) {
            job_AbortAll();
            aborting = true;
        }
        display.refresh(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (Port& p : ports) job_Wait(p.job.get());
    display.refresh(true);
    return reportResults(ports, request.json);
}

}  // namespace

int main(int argc, char** argv) {
    CliRequest request = cli_ParseArguments(argc, argv);
    switch (request.action) {
        case CliRequest::Action::Help:
            std::fputs(cli_UsageText(), stdout);
            return 0;
        case CliRequest::Action::BadUsage:
            std::fprintf(stderr, "modemburn-cli: %s\n\n%s", request.problem.c_str(),
                         cli_UsageText());
            return 2;
        case CliRequest::Action::Update:
            break;
    }
    return runUpdate(request);
}
