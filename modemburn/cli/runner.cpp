#include "runner.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "com_name.h"
#include "console.h"
#include "events.h"
#include "job.h"
#include "port_info.h"
#include "run_log.h"

std::string cli_SystemPath(const std::string& devicePath) {
    const std::string path = com_SystemPathForDevice(devicePath.c_str());
    return path.empty() ? devicePath : path;
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kRetrySettle = std::chrono::milliseconds(1000);
constexpr int kExitLogFailed = 3;
constexpr int kExitDeviceFailed = 1;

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

class Runner {
  public:
    Runner(const CliRequest& request, std::vector<LivePort>& ports, const ImageFacts& image)
        : request_(request),
          ports_(ports),
          image_(image),
          display_(request, console_IsTerminal()),
          station_(console_HostName()) {}

    int run() {
        std::vector<std::string> names;
        for (const LivePort& p : ports_) names.push_back(p.name);
        display_.json(events_Start(cli_Version(), image_, names, request_.rate, false));
        std::vector<LivePort*> round;
        for (LivePort& p : ports_) round.push_back(&p);
        for (int attempt = 0; !round.empty(); ++attempt) {
            runRound(round);
            if (stopsHandled_ > 0 || attempt == request_.retries) break;
            round = failedPorts();
            if (round.empty()) break;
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
    // record cannot be written no new device is taken: a line that must be traced stops.
    int runStation() {
        std::vector<std::string> names;
        for (const LivePort& p : ports_) names.push_back(p.name);
        display_.setStation(true);
        display_.json(events_Start(cli_Version(), image_, names, request_.rate, true));
        for (LivePort& p : ports_) p.systemPath = cli_SystemPath(p.devicePath);
        while (true) {
            handleStops();
            bool running = false;
            for (LivePort& p : ports_) {
                if (p.active) {
                    poll(p);
                    if (p.workerStarted && job_Result(p.job.get()) == UR_RUNNING) {
                        running = true;
                        continue;
                    }
                    finishPort(p);
                    p.waitingGone = true;
                    ++(p.outcome.result == UR_SUCCESS ? passed_ : failed_);
                    display_.resultNow(p);
                } else if (p.waitingGone) {
                    if (!ports_Exists(p.systemPath)) {
                        p.waitingGone = false;
                        display_.json(events_Slot(p.name, "gone"));
                    }
                } else if (takesNewDevices() && ports_Exists(p.systemPath)) {
                    display_.json(events_Slot(p.name, "present"));
                    startPort(p);
                    running = true;
                }
            }
            display_.setCounts("passed " + std::to_string(passed_) + ", failed " +
                               std::to_string(failed_));
            display_.refresh(ports_, false);
            if (!takesNewDevices() && !running) break;
            std::this_thread::sleep_for(kPollInterval);
        }
        display_.refresh(ports_, true);
        display_.json(events_Summary(passed_, failed_, passed_ + failed_));
        if (!request_.json) std::printf("%d passed, %d failed\n", passed_, failed_);
        // A stop is the station's normal end: the status says what became of the devices.
        return endStatus(failed_ > 0);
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

    bool takesNewDevices() const { return stopsHandled_ == 0 && !logFailed_; }

    // A record that could not be written outranks a failed device: the device can be updated
    // again, the record of what happened to it is gone.
    int endStatus(bool deviceFailed) const {
        if (logFailed_) return kExitLogFailed;
        return deviceFailed ? kExitDeviceFailed : 0;
    }

    // The port's device is taken here, while its name still leads to it: a device taken away
    // during its update leaves a dangling COM link, and its record still names the device.
    void startPort(LivePort& p) {
        handleStops();  // the engine opens no port once the stop is passed on
        ++p.attempt;
        p.active = true;
        p.blocksAcked = 0;
        p.lastCode = "     ";
        p.resetShown();
        p.systemPath = cli_SystemPath(p.devicePath);
        p.outcome.device = ports_ResolvedPath(p.systemPath);
        p.outcome.usb = ports_UsbIdentity(p.outcome.device);
        p.job->failureDetail[0] = '\0';
        p.startTime = events_UtcNow();
        p.startedAt = Clock::now();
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
        std::vector<LivePort*> failed;
        for (LivePort& p : ports_)
            if (p.outcome.result != UR_SUCCESS) failed.push_back(&p);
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
        if (stopsHandled_ > 0) return console_StopStatus();
        return endStatus(succeeded != total);
    }

    const CliRequest& request_;
    std::vector<LivePort>& ports_;
    const ImageFacts& image_;
    Display display_;
    std::string station_;
    int stopsHandled_ = 0;
    bool logFailed_ = false;
    int passed_ = 0, failed_ = 0;
};

}  // namespace

int cli_Run(const CliRequest& request, std::vector<LivePort>& ports, const ImageFacts& image) {
    Runner runner(request, ports, image);
    return request.station ? runner.runStation() : runner.run();
}
