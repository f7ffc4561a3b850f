/*
 * Turns each port's update job into console output in one of three modes, fixed when Display is
 * built: JSON event lines, plain lines printed only when a port's shown progress changes, or a
 * frame redrawn in place on a terminal. display_Frame lays out that frame from the ports and a
 * footer, and falls back to compactFrame when one line per port does not fit the window. Display
 * keeps the address of the list last passed to refresh, so notice and resultNow can redraw it
 * later; before the first refresh they do not redraw. Quiet mode still prints notices to standard
 * error, verdicts and the summary.
 */
#include "display.h"

#include <algorithm>
#include <cstdio>

#include "console.h"

namespace {

// Live redraws from refresh come at most once per this interval; a final refresh draws at once.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

std::string cut(const std::string& line, int columns) {
    // One column is kept free, so a line never fills the terminal's whole width; a width of 0 or 1
    // still keeps one character.
    const std::size_t width = columns > 1 ? static_cast<std::size_t>(columns - 1) : 1;
    return line.size() > width ? line.substr(0, width) : line;
}

// What a port's line says after its bar: the status while it runs, then its result.
std::string stateText(const LivePort& p, const JobSnapshot& s, bool station) {
    // In station mode a finished slot reads "idle" until waitingGone is set, then a short verdict;
    // the full reason goes on its own line in display_Frame.
    if (station) {
        if (p.active) return s.statusText;
        if (!p.waitingGone) return "idle";
        return p.outcome.result == UR_SUCCESS ? "passed" : "failed: replace";
    }
    // Outside station mode a port that never started (attempt below 0) reads "waiting", and a
    // finished one reads its outcome text.
    if (!p.active && p.attempt >= 0) return p.outcome.text;
    return p.attempt < 0 ? "waiting" : s.statusText;
}

// Sums up the ports in a header of counts and packs only the running ports' "NAME  NN%" cells into
// rows of equal width, within room lines. Example: 80 columns and 9-character cells give a width
// of 11 and 79 / 11 = 7 cells a row.
std::vector<std::string> compactFrame(const std::vector<LivePort>& ports, int room, int columns) {
    int updating = 0, passed = 0, failed = 0, waiting = 0;
    std::vector<std::string> cells;
    for (const LivePort& p : ports) {
        if (p.active) {
            ++updating;
            char cell[64];
            std::snprintf(cell, sizeof cell, "%s %3d%%", p.name.c_str(),
                          std::clamp(job_Snapshot(p.job.get()).progress, 0, 100));
            cells.push_back(cell);
        } else if (p.attempt < 0) {
            ++waiting;
        } else if (p.outcome.result == UR_SUCCESS) {
            ++passed;
        } else {
            ++failed;
        }
    }
    std::vector<std::string> lines;
    lines.push_back(std::to_string(ports.size()) + " ports: " + std::to_string(updating) +
                    " updating, " + std::to_string(passed) + " passed, " + std::to_string(failed) +
                    " failed, " + std::to_string(waiting) + " waiting");
    std::size_t width = 1;
    for (const std::string& c : cells) width = std::max(width, c.size() + 2);
    const std::size_t perLine =
        std::max<std::size_t>(1, static_cast<std::size_t>(columns - 1) / width);
    std::size_t shown = 0;
    while (shown < cells.size() && static_cast<int>(lines.size()) < room) {
        // On the last row that fits, the last cell gives way to "+N more" when cells remain: with
        // room 3, 7 cells a row and 20 running ports, the rows hold 7, then 6 and "+7 more".
        const bool lastRoom = static_cast<int>(lines.size()) + 1 == room;
        std::string line;
        for (std::size_t i = 0; i < perLine && shown < cells.size(); ++i, ++shown) {
            if (lastRoom && i + 1 == perLine && shown + 1 < cells.size()) {
                line += "+" + std::to_string(cells.size() - shown) + " more";
                shown = cells.size();
                break;
            }
            std::string cell = cells[shown];
            cell.resize(width, ' ');
            line += cell;
        }
        lines.push_back(line);
    }
    return lines;
}

// A station slot whose device failed and whose waitingGone is still set; display_Frame gives it an
// extra line for the reason.
bool failedOnSlot(const LivePort& p) {
    return !p.active && p.waitingGone && p.outcome.result != UR_SUCCESS;
}

// True for an empty text too; only spaces count as blank, not tabs.
bool blank(const char* text) {
    for (; *text != '\0'; ++text)
        if (*text != ' ') return false;
    return true;
}

}  // namespace

// Returns an empty name for JOB_PHASE_NONE and for any value outside the enum.
const char* display_PhaseName(JobPhase phase) {
    switch (phase) {
        case JOB_PHASE_HANDSHAKE:
            return "handshake";
        case JOB_PHASE_PROGRAMMING:
            return "programming";
        case JOB_PHASE_NONE:
            break;
    }
    return "";
}

// Decides what a port's next progress line shows, given the phase and percent last shown for it.
ShownProgress display_Progress(const JobSnapshot& s, JobPhase shownPhase, int32_t shownPercent) {
    ShownProgress shown{s.phase, std::clamp(s.progress, 0, 100), s.statusText};
    // The end of the handshake comes with 0 as its value; its code says 100.
    if (std::string(s.progressCode) == "H 100") shown.percent = 100;
    // Within one phase the percent never goes down: 40 shown and 35 in the snapshot gives 40; a
    // new phase starts from the snapshot's own value.
    if (s.phase == shownPhase) shown.percent = std::max(shown.percent, shownPercent);
    // The loader has not answered yet: the job's status is a blank then.
    if (s.progressCode[0] == 'R' && blank(s.statusText)) shown.status = "No answer yet";
    // An empty status tells catchUp to print nothing for this snapshot.
    if (s.phase == JOB_PHASE_NONE || blank(shown.status.c_str())) shown.status.clear();
    return shown;
}

std::vector<std::string> display_Frame(const std::vector<LivePort>& ports,
                                       const std::vector<std::string>& footer, int rows,
                                       int columns, bool station) {
    // One row stays free for the cursor after the last line.
    const int room = std::max(1, rows - 1 - static_cast<int>(footer.size()));
    std::vector<std::string> lines;
    // A station slot keeps a failed device's reason on a line under it until the device is taken
    // away; the reason is too long to share the slot's line with the bar.
    int reasons = 0;
    // Counted first, since the reason lines decide whether the full layout fits in room.
    for (const LivePort& p : ports) reasons += station && failedOnSlot(p);
    if (static_cast<int>(ports.size()) + reasons <= room) {
        for (const LivePort& p : ports) {
            const JobSnapshot s = job_Snapshot(p.job.get());
            // A finished success shows a full bar whatever the job last reported; a port not yet
            // started, or an idle station slot, shows an empty one.
            int32_t progress = !p.active && p.outcome.result == UR_SUCCESS ? 100 : s.progress;
            if (p.attempt < 0 || (station && !p.active && !p.waitingGone)) progress = 0;
            lines.push_back(cli_PortLine(p.name, progress, stateText(p, s, station)));
            if (station && failedOnSlot(p))
                lines.push_back("         " + p.outcome.text +
                                (p.outcome.detail.empty() ? "" : ": " + p.outcome.detail));
        }
    } else {
        lines = compactFrame(ports, room, columns);
    }
    lines.insert(lines.end(), footer.begin(), footer.end());
    for (std::string& line : lines) line = cut(line, columns);
    // The port lines already fit room, so only a footer longer than the window loses its last
    // lines here.
    if (static_cast<int>(lines.size()) > std::max(1, rows - 1))
        lines.resize(static_cast<std::size_t>(std::max(1, rows - 1)));
    return lines;
}

// Redrawing in place needs a terminal and is turned off by JSON or quiet output.
Display::Display(const CliRequest& request, bool terminal)
    : json_(request.json),
      quiet_(request.quiet),
      live_(terminal && !request.json && !request.quiet) {}

// The list's address is kept for later redraws by notice and resultNow, so the caller must keep it
// alive. Without a terminal each port gets catch-up lines instead of a frame.
void Display::refresh(std::vector<LivePort>& ports, bool final) {
    lastPorts_ = &ports;
    if (quiet_) return;
    if (!live_) {
        for (LivePort& p : ports) catchUp(p);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Calls inside the interval are dropped; the next call after it draws the latest state.
    if (!final && now < nextRedraw_) return;
    nextRedraw_ = now + kRedrawInterval;
    redraw(ports);
}

void Display::redraw(const std::vector<LivePort>& ports) {
    int rows = 0, columns = 0;
    console_WindowSize(&rows, &columns);
    std::vector<std::string> footer = footer_;
    if (!counts_.empty()) footer.insert(footer.begin(), counts_);
    const std::vector<std::string> lines = display_Frame(ports, footer, rows, columns, station_);
    std::string frame;
    // The cursor moves up by the number of lines last drawn to the frame's first line, and each
    // line is cleared before it is rewritten.
    if (drawnLines_ > 0) frame += "\x1b[" + std::to_string(drawnLines_) + "A";
    for (const std::string& line : lines) frame += "\r\x1b[2K" + line + "\n";
    frame += "\x1b[J";  // a frame shorter than the last one leaves nothing behind
    std::fputs(frame.c_str(), stdout);
    std::fflush(stdout);
    drawnLines_ = static_cast<int>(lines.size());
}

void Display::catchUp(LivePort& p) {
    if (quiet_ || live_ || p.attempt < 0) return;
    const JobSnapshot s = job_Snapshot(p.job.get());
    const ShownProgress now = display_Progress(s, p.shownPhase, p.shownPercent);
    if (now.status.empty()) return;
    // Nothing is printed when the phase, percent and status equal those last printed, so each
    // change is reported once.
    if (now.phase == p.shownPhase && now.percent == p.shownPercent && now.status == p.shownStatus)
        return;
    const std::string line = json_ ? events_Progress(p.name, now.percent, s.progressCode,
                                                     now.status, display_PhaseName(now.phase))
                                   : cli_PortLine(p.name, now.percent, now.status);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    p.shownPhase = now.phase;
    p.shownPercent = now.percent;
    p.shownStatus = now.status;
}

void Display::json(const std::string& line) {
    if (!json_) return;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// On a terminal a notice joins the footer and stays on every later frame; without a terminal or
// JSON it goes to standard error.
void Display::notice(const std::string& kind, const std::string& text) {
    if (json_) {
        json(events_Notice(kind, text));
    } else if (live_) {
        footer_.push_back(text);
        if (lastPorts_ != nullptr) redraw(*lastPorts_);
    } else {
        std::fprintf(stderr, "modemburn-cli: %s\n", text.c_str());
    }
}

void Display::resultNow(const LivePort& p) {
    // On a terminal the slot's line shows the verdict; draw it now, as the device may be taken
    // away before the next redraw would come.
    if (live_ && lastPorts_ != nullptr) redraw(*lastPorts_);
    // JSON and live output print no verdict line here.
    if (json_ || live_) return;
    std::printf("%s : %s\n", p.name.c_str(), p.outcome.text.c_str());
    if (p.outcome.result != UR_SUCCESS && !p.outcome.detail.empty())
        std::printf("    %s\n", p.outcome.detail.c_str());
    std::fflush(stdout);
}

// Prints every port's outcome, with each failure's detail indented below, then how many succeeded,
// e.g. "3 of 4 updated successfully"; JSON mode prints none of it.
void Display::results(const std::vector<LivePort>& ports) {
    if (json_) return;
    int succeeded = 0;
    for (const LivePort& p : ports) {
        std::printf("%s : %s\n", p.name.c_str(), p.outcome.text.c_str());
        if (p.outcome.result != UR_SUCCESS && !p.outcome.detail.empty())
            std::printf("    %s\n", p.outcome.detail.c_str());
        succeeded += p.outcome.result == UR_SUCCESS;
    }
    std::printf("%d of %zu updated successfully\n", succeeded, ports.size());
    std::fflush(stdout);
}
