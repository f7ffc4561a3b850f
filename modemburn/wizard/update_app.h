// The update program's application object: what the command line said, the ports of this run
// with their jobs, the image paths, and the wizard error code that becomes the exit code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "job.h"
#include "wizard_error.h"

// One COM port of this run. Made on the heap and owned by CUpdateApp::portEntries.
struct PortEntry {
    PortJob job;
    uint32_t defaultOptions = OPT_WIZARD_DEFAULT;  // handed to job_Start, never changed
    // Whether job_Start made a worker. A job without one never gets a result, so the progress
    // page counts it as ended (its result text stays "Unknown update error").
    bool workerStarted = false;

    // "COM7" for "\\.\COM7".
    std::string DisplayName() const { return cmd_DisplayName(job.portName); }
};

struct HexFileEntry {
    std::string path;  // in the file system's encoding; the jobs keep a pointer to it
};

class CUpdateApp {
  public:
    CUpdateApp() = default;
    // Stops and waits for any worker still running, then deletes every entry.
    ~CUpdateApp();
    CUpdateApp(const CUpdateApp&) = delete;
    CUpdateApp& operator=(const CUpdateApp&) = delete;

    // Start-up: parse the command line (argv[0] is the program), build the lists, run the
    // wizard modally. Returns the exit code.
    int Run(int argc, const char* const* argv);

    // The steps of Run, for tests. Prepare returns false when the image prompt of command-line
    // mode was cancelled (the program then ends with code 0 and shows nothing more).
    bool Prepare(int argc, const char* const* argv);
    int ExitCode() const { return wizardError.code(); }

    // Ends every run still going and waits for its worker. Safe to call at any time; blocks,
    // so windows use the two below instead.
    void StopAllJobs();
    // Whether a started worker has no result yet.
    bool WorkersRunning() const;
    // Returns once every started worker has its result, running the event loop meanwhile so no
    // window freezes. Does not stop them: call job_AbortAll first for that.
    void WaitForWorkers();
    // Asks every running update to stop, then waits as above: the end of a run.
    void AbortAndWaitForWorkers();
    // How often the waits above look at the jobs.
    static constexpr int kStopPollMs = 100;

    std::vector<std::unique_ptr<PortEntry>> portEntries;
    std::vector<std::unique_ptr<HexFileEntry>> hexFiles;
    CUpdateCommandLineInfo cmdInfo;
    WizardError wizardError;

  private:
    void BuildCommandLineList(const std::string& hexPath);
    void BuildWizardList();
};

static_assert(sizeof(PortJob::portName) == kDevicePathCapacity,
              "the port walk sizes device paths for the job's portName");
