#include "runner.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "com_name.h"
#include "console.h"
#include "events.h"
#include "job.h"
#include "port_info.h"
#include "port_watch.h"
#include "run_decisions.h"
#include "run_log.h"

std::string cli_SystemPath(const std::string& devicePath) {
    const std::string path = com_SystemPathForDevice(devicePath.c_str());
    return path.empty() ? devicePath : path;
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kRetrySettle = std::chrono::milliseconds(1000);

// A device named by its path (--device) is opened through a link in a private folder; what is
// said of it names the path the user gave, not that link.
void shownAsNamed(const LivePort& p, std::string* text) {
    if (p.name.empty() || p.name[0] != '/' || p.systemPath.empty()) return;
    for (std::size_t at = 0; (at = text->find(p.systemPath, at)) != std::string::npos;
         at += p.name.size())
        text->replace(at, p.systemPath.size(), p.name);
}

// Words for a failure the worker did not explain.
std::string fallbackDetail(const LivePort& p, int32_t result, const ImageFacts& image) {
    const std::string total = std::to_string(image.blockStarts.size());
    const std::string nextBlock = std::to_string(p.blocksAcked + 1) + " of " + total;
    const std::string phase = p.lastCode[0] == 'P'   ? "programming block " + nextBlock
                              : p.lastCode[0] == 'H' ? "the handshake"
                                                     : "waiting for the loader's ready answer";
    switch (result) {
        case UR_RUNNING:
            return "the worker thread could not be started";
        case UR_PORT_OPEN_FAILED:
            if (!ports_Exists(p.systemPath)) return "no device at " + p.systemPath;
            return "cannot open " + p.systemPath + ": permission denied, busy or not a serial port";
        case UR_HEX_OPEN_FAILED:
            return "cannot read " + image.path;
        case UR_BAD_HEX:
            return image.copy && !image.copy->problem().empty()
                       ? image.copy->problem()
                       : image.path + " is not a complete Intel HEX image";
        case UR_TIMEOUT:
            return "no answer during " + phase;
        case UR_VERIFY_FAILED:
            return "block " + nextBlock + " refused three times";
        case UR_HANDSHAKE_FAILURE:
            return "the loader did not answer or refused a setup step during " + phase;
        case UR_ABORTED:
            return "stopped during " + phase;
        default:
            return {};
    }
}

// The device behind a path now: its node (none when the path leads nowhere) and USB identity.
SlotDevice deviceAt(const std::string& path) {
    SlotDevice device;
    device.node = ports_ResolvedPath(path);
    if (!ports_Exists(device.node)) device.node.clear();
    if (!device.node.empty()) device.usb = ports_UsbIdentity(device.node);
    return device;
}

class Runner {
  public:
    Runner(const CliRequest& request, std::vector<LivePort>& ports, const ImageFacts& image)
        : request_(request),
          ports_(ports),
          image_(image),
          display_(request, console_IsTerminal()),
          station_(console_HostName()) {}

    int run() {
        prepareTraces();
        std::vector<std::string> names;
        for (const LivePort& p : ports_) names.push_back(p.name);
        display_.json(events_Start(cli_Version(), image_, names, request_.rate, false));
        std::vector<LivePort*> round;
        for (LivePort& p : ports_) round.push_back(&p);
        for (int attempt = 0; !round.empty(); ++attempt) {
            runRound(round);
            round = failedPorts();
            if (!run_AnotherRound(attempt, request_.retries, stopsHandled_ > 0, round.size()))
                break;
            // Said before the pause, so an operator (or a script) can reseat a device in it.
            display_.notice("retry", "retrying " + portCount(round.size()) + " that failed (" +
                                         std::to_string(attempt + 1) + " of " +
                                         std::to_string(request_.retries) + ")");
            if (!settle()) break;
        }
        return report();
    }

    // Station mode: until Ctrl-C (or SIGTERM, or a hang-up), update each device that appears on
    // a slot once, then wait for it to be taken away before the next one on that slot. Once a
    // record cannot be written no new device is taken: a line that must be traced stops. A
    // device taken away and the next one docked between two looks is seen by what the watch
    // counted on the way to the slot's node, or by the other node or adapter the slot shows.
    int runStation() {
        prepareTraces();
        std::vector<std::string> names;
        for (const LivePort& p : ports_) names.push_back(p.name);
        display_.setStation(true);
        display_.json(events_Start(cli_Version(), image_, names, request_.rate, true));
        PortWatch watch(ports_.size());
        watch_ = &watch;
        taken_.assign(ports_.size(), {});
        takenChanges_.assign(ports_.size(), 0);
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            ports_[i].systemPath = cli_SystemPath(ports_[i].devicePath);
            watch.follow(i, ports_[i].systemPath);
        }
        while (true) {
            handleStops();
            watch.collect();
            bool running = false;
            for (std::size_t i = 0; i < ports_.size(); ++i) {
                LivePort& p = ports_[i];
                SlotLook slot;
                slot.active = p.active;
                if (p.active) {
                    poll(p);
                    slot.workerRunning = p.workerStarted && job_Result(p.job.get()) == UR_RUNNING;
                } else {
                    slot.waitingGone = p.waitingGone;
                    slot.present = ports_Exists(p.systemPath);
                    slot.replaced = slot.present && p.waitingGone && replaced(i);
                }
                switch (run_SlotStep(slot, takesNewDevices())) {
                    case SlotStep::Wait:
                        running = running || slot.workerRunning;
                        break;
                    case SlotStep::Finish:
                        finishPort(p);
                        p.waitingGone = true;
                        ++(p.outcome.result == UR_SUCCESS ? passed_ : failed_);
                        display_.resultNow(p);
                        break;
                    case SlotStep::Gone:
                        p.waitingGone = false;
                        display_.json(events_Slot(p.name, "gone"));
                        break;
                    case SlotStep::Replaced:
                        p.waitingGone = false;
                        display_.json(events_Slot(p.name, "gone"));
                        [[fallthrough]];
                    case SlotStep::Start:
                        display_.json(events_Slot(p.name, "present"));
                        takeDevice(i);
                        running = true;
                        break;
                }
            }
            display_.setCounts("passed " + std::to_string(passed_) + ", failed " +
                               std::to_string(failed_));
            display_.refresh(ports_, false);
            if (!takesNewDevices() && !running) break;
            // A change on the way to a slot wakes the station at once; the look after the
            // pause finds what the watch cannot see (a port on Windows, a device behind a
            // folder that could not be watched).
            watch.wait(kPollInterval);
        }
        watch_ = nullptr;
        display_.refresh(ports_, true);
        display_.json(events_Summary(passed_, failed_, passed_ + failed_));
        if (!request_.json) std::printf("%d passed, %d failed\n", passed_, failed_);
        // A stop is the station's normal end: the status says what became of the devices.
        return exitStatus(failed_ > 0);
    }

  private:
    void runRound(const std::vector<LivePort*>& round) {
        handleStops();  // a stop during the image's reading: no port is opened at all
        for (LivePort* p : round) startPort(*p);
        while (true) {
            handleStops();
            bool running = false;
            for (LivePort* p : round) {
                if (!p->active) continue;
                poll(*p);
                if (p->workerStarted && job_Result(p->job.get()) == UR_RUNNING)
                    running = true;
                else
                    finishPort(*p);
            }
            display_.refresh(ports_, false);
            if (!running) break;
            std::this_thread::sleep_for(kPollInterval);
        }
    }

    bool takesNewDevices() const { return run_TakesNewDevices(stopsHandled_ > 0, logFailed_); }

    int exitStatus(bool deviceFailed) const {
        RunEnding ending;
        ending.station = request_.station;
        ending.hangUp = stopsHandled_ > 0 && console_StopStatus() == kExitHangUp;
        ending.interrupted = stopsHandled_ > 0 && !ending.hangUp;
        ending.logFailed = logFailed_;
        ending.deviceFailed = deviceFailed;
        return run_ExitStatus(ending);
    }

    // Whether the device on a station's slot is another than the one its update took.
    bool replaced(std::size_t slot) const {
        if (watch_->changes(slot) != takenChanges_[slot]) return true;
        return run_AnotherDevice(taken_[slot], deviceAt(ports_[slot].systemPath));
    }

    // A station takes the device on a slot: the way to it is watched anew and the device read
    // with no change between the two, else read again; a change the reading may have missed is
    // left counted, so the slot is taken again rather than a device missed.
    void takeDevice(std::size_t slot) {
        LivePort& p = ports_[slot];
        p.systemPath = cli_SystemPath(p.devicePath);
        SlotDevice device;
        std::uint64_t before = 0;
        for (int reading = 0; reading < 3; ++reading) {
            watch_->collect();
            watch_->follow(slot, p.systemPath);
            before = watch_->changes(slot);
            device = deviceAt(p.systemPath);
            watch_->collect();
            if (watch_->changes(slot) == before) break;
        }
        takenChanges_[slot] = before;
        taken_[slot] = device;
        startPort(p, device);
    }

    void startPort(LivePort& p) {
        p.systemPath = cli_SystemPath(p.devicePath);
        startPort(p, deviceAt(p.systemPath));
    }

    // The port's device is taken here, while its name still leads to it: a device taken away
    // during its update leaves a dangling COM link, and its record still names the device.
    void startPort(LivePort& p, const SlotDevice& device) {
        handleStops();  // the engine opens no port once the stop is passed on
        ++p.attempt;
        p.active = true;
        p.blocksAcked = 0;
        p.lastCode = "     ";
        p.resetShown();
        p.outcome.device = device.node.empty() ? p.systemPath : device.node;
        p.outcome.usb = device.usb;
        p.job->failureDetail[0] = '\0';
        p.startTime = events_UtcNow();
        p.startedAt = Clock::now();
        beginTrace(p);
        // Every port and every device of a station run sends the copy read at the start.
        p.workerStarted = job_Start(p.job.get(), image_.copy, OPT_WIZARD_DEFAULT, false,
                                    request_.info.bootCode != 0) != 0;
    }

    // Remembers how far the port got, for the block count and the words of a failure. The
    // job counts every acknowledged block itself, so the count is exact however seldom this
    // looks.
    void poll(LivePort& p) {
        const JobSnapshot s = job_Snapshot(p.job.get());
        p.blocksAcked = s.blocks;
        p.lastCode = s.progressCode;
        p.refusedNow = s.refusals;
    }

    void finishPort(LivePort& p) {
        if (p.workerStarted) job_Wait(p.job.get());
        endTrace(p);
        poll(p);
        p.active = false;
        PortOutcome& o = p.outcome;
        o.port = p.name;
        o.attempt = request_.station ? 0 : p.attempt;  // a station updates each device once
        o.result = p.workerStarted ? job_Result(p.job.get()) : UR_RUNNING;
        o.text = job_ResultTextFor(o.result);
        o.detail.clear();
        if (o.result != UR_SUCCESS) {
            o.detail = job_FailureDetail(p.job.get());
            if (o.detail.empty()) o.detail = fallbackDetail(p, o.result, image_);
            shownAsNamed(p, &o.detail);
            if (p.refusedNow > 0 && o.result != UR_VERIFY_FAILED)
                o.detail += " (" + std::to_string(p.refusedNow) + " refused blocks)";
        }
        const bool handshakeDone = p.lastCode[0] == 'P';
        o.rate = handshakeDone && p.workerStarted ? p.job->baudRate : 0;
        o.blocks = p.blocksAcked;
        o.refused = p.refusedNow;
        o.elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - p.startedAt)
                .count();
        o.startTime = p.startTime;
        o.endTime = events_UtcNow();
        display_.catchUp(p);
        display_.json(events_Result(o));
        writeLog(o);
    }

    // --trace: one file per port, named once for the whole run.
    void prepareTraces() {
        if (request_.traceDir.empty()) return;
        std::vector<std::string> names;
        for (const LivePort& p : ports_) names.push_back(p.name);
        const std::vector<std::string> files = cli_TraceNames(names);
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            ports_[i].tracePath = request_.traceDir + "/" + files[i] + ".trace";
            ports_[i].trace = std::make_unique<PortTrace>();
        }
    }

    // A trace that cannot be written is said, and the update goes on without it.
    void beginTrace(LivePort& p) {
        p.job->tap = LineTap{};
        if (!p.trace) return;
        const int attempt = request_.station ? 0 : p.attempt;
        const std::string header = cli_TraceHeader(p.startTime, attempt, p.outcome.device);
        if (p.trace->begin(p.tracePath, header))
            p.job->tap = p.trace->tap();
        else
            traceNotice(p);
    }

    void endTrace(LivePort& p) {
        p.job->tap = LineTap{};
        if (p.trace && !p.trace->end()) traceNotice(p);
    }

    void traceNotice(const LivePort& p) {
        const std::string text = p.trace->problem() + " (" + p.name + ")";
        display_.notice("notice", text);
        // A script reading the events sees it there; a person watching the console sees it too.
        if (request_.json) std::fprintf(stderr, "modemburn-cli: %s\n", text.c_str());
    }

    void writeLog(const PortOutcome& o) {
        if (request_.logPath.empty()) return;
        std::string error;
        if (log_AppendRecord(request_.logPath, events_LogRecord(o, station_, image_, cli_Version()),
                             &error))
            return;
        const bool first = !logFailed_;
        logFailed_ = true;
        display_.notice("log_error", error + " (no record of " + o.port + ": " + o.text + ")");
        if (request_.station && first)
            display_.notice("stopping",
                            "no new device is taken: the log cannot be written; the station "
                            "ends when the running updates end");
    }

    void handleStops() {
        const int stops = console_StopRequests();
        if (stops <= stopsHandled_) return;
        std::vector<std::string> running;
        for (const LivePort& p : ports_)
            if (p.active) running.push_back(p.name);
        if (stopsHandled_ == 0) {
            job_AbortAll();
            display_.notice("stopping", running.empty()
                                            ? std::string("stopping before any port is opened")
                                            : "stopping, waiting for " + portCount(running.size()));
        } else {
            std::string names;
            for (const std::string& n : running) names += (names.empty() ? "" : ", ") + n;
            display_.notice("stopping", "still running: " + (names.empty() ? "none" : names));
        }
        stopsHandled_ = stops;
    }

    // The pause before a retry round; false when Ctrl-C came during it.
    bool settle() {
        const auto end = Clock::now() + kRetrySettle;
        while (Clock::now() < end) {
            if (console_StopRequests() > 0) {
                handleStops();
                return false;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        return true;
    }

    std::vector<LivePort*> failedPorts() {
        std::vector<int32_t> results;
        for (const LivePort& p : ports_) results.push_back(p.outcome.result);
        std::vector<LivePort*> failed;
        for (std::size_t i : run_RetryPorts(results)) failed.push_back(&ports_[i]);
        return failed;
    }

    static std::string portCount(std::size_t n) {
        return std::to_string(n) + (n == 1 ? " port" : " ports");
    }

    int report() {
        display_.refresh(ports_, true);
        int succeeded = 0;
        for (const LivePort& p : ports_) succeeded += p.outcome.result == UR_SUCCESS;
        const int total = static_cast<int>(ports_.size());
        display_.results(ports_);
        display_.json(events_Summary(succeeded, total - succeeded, total));
        return exitStatus(succeeded != total);
    }

    const CliRequest& request_;
    std::vector<LivePort>& ports_;
    const ImageFacts& image_;
    Display display_;
    std::string station_;
    int stopsHandled_ = 0;
    bool logFailed_ = false;
    int passed_ = 0, failed_ = 0;
    // Station: what leads to each slot's device, and the device each slot's update took with
    // the changes counted for it then.
    PortWatch* watch_ = nullptr;
    std::vector<SlotDevice> taken_;
    std::vector<std::uint64_t> takenChanges_;
};

}  // namespace

int cli_Run(const CliRequest& request, std::vector<LivePort>& ports, const ImageFacts& image) {
    Runner runner(request, ports, image);
    return request.station ? runner.runStation() : runner.run();
}
