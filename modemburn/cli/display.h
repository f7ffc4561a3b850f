// What the console shows while ports update: a live view redrawn in place on a terminal
// (one line per port, or a compact view when the ports do not fit the window), progress lines
// on a pipe, or JSON events; then the results.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli_options.h"
#include "events.h"
#include "job.h"
#include "trace.h"

// One port of the run and what the console remembers of its current attempt.
struct LivePort {
    std::string name;        // as shown: "COM3" or the device path given
    std::string devicePath;  // "\\.\COMn" handed to the job
    std::string systemPath;  // the path the engine opens
    std::unique_ptr<PortJob> job = std::make_unique<PortJob>();
    bool active = false;  // started and its end not yet reported
    bool workerStarted = false;
    bool waitingGone = false;  // station: updated; the device has not been taken away yet
    int attempt = -1;
    int blocksAcked = 0;
    int refusedNow = 0;
    std::string lastCode = "     ";
    std::string startTime;
    std::chrono::steady_clock::time_point startedAt;
    PortOutcome outcome;
    std::string tracePath;             // --trace: this port's file; empty: no trace
    std::unique_ptr<PortTrace> trace;  // open while an attempt runs
    // What was last printed on a pipe or in a progress event for this attempt.
    JobPhase shownPhase = JOB_PHASE_NONE;
    int32_t shownPercent = -1;
    std::string shownStatus;
    void resetShown() {
        shownPhase = JOB_PHASE_NONE;
        shownPercent = -1;
        shownStatus.clear();
    }
};

// What a progress line says of a job: its phase, its percentage within the phase (never lower
// than the last one shown in that phase) and its status. An empty status: nothing to say yet.
struct ShownProgress {
    JobPhase phase;
    int32_t percent;
    std::string status;
};
ShownProgress display_Progress(const JobSnapshot& s, JobPhase shownPhase, int32_t shownPercent);
const char* display_PhaseName(JobPhase phase);

// The lines of a terminal frame for a window of rows x columns: one line per port when they fit
// with the footer, else counts by state and the running ports several to a line. Every line is
// cut to columns - 1 characters, so none wraps and the redraw can count lines.
std::vector<std::string> display_Frame(const std::vector<LivePort>& ports,
                                       const std::vector<std::string>& footer, int rows,
                                       int columns, bool station = false);

class Display {
  public:
    Display(const CliRequest& request, bool terminal);
    // Called often; redraws the terminal view (at most a few times a second unless final) or
    // prints progress lines / events for what changed.
    void refresh(std::vector<LivePort>& ports, bool final);
    // Prints what changed on one port since it was last printed (pipes and --json only), so
    // that its last progress comes before its result.
    void catchUp(LivePort& port);
    // A JSON event line; nothing outside --json.
    void json(const std::string& line);
    // A message of the run (Ctrl-C acknowledgements, retries, log errors): a JSON event, a line
    // under the terminal view, or a line on standard error.
    void notice(const std::string& kind, const std::string& text);
    // Station mode: slots show idle / updating / passed / failed, under a line of counts.
    void setStation(bool station) { station_ = station; }
    void setCounts(const std::string& line) { counts_ = line; }
    // One result line at once (station mode on a pipe).
    void resultNow(const LivePort& port);
    // "COM1 : Update successful" per port, with the reason under a failed one, and the summary.
    void results(const std::vector<LivePort>& ports);

  private:
    void redraw(const std::vector<LivePort>& ports);

    bool json_;
    bool quiet_;
    bool live_;  // redraw in place on a terminal
    bool station_ = false;
    std::string counts_;
    int drawnLines_ = 0;
    std::vector<std::string> footer_;
    std::vector<LivePort>* lastPorts_ = nullptr;
    std::chrono::steady_clock::time_point nextRedraw_{};
};
