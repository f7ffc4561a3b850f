// modemburn-cli: the update engine for scripts and production lines, without a window.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_options.h"
#include "com_name.h"
#include "console.h"
#include "display.h"
#include "events.h"
#include "image_facts.h"
#include "image_survey.h"
#include "job.h"
#include "port_info.h"
#include "port_list.h"
#include "run_log.h"
#include "runner.h"
#include "std_streams.h"

namespace {

constexpr int kFirstDeviceNumber = 100001;  // COM numbers of --device links, above any -p number

// The ports of the run: -p numbers first, then --device paths, each under a COM name the engine
// can open (a device by path gets a link in a private folder).
bool buildPorts(const CliRequest& request, ComLinkFolder* links, std::vector<LivePort>* ports,
                std::string* problem) {
    for (const std::string& path : request.devicePaths) {
        LivePort& p = ports->emplace_back();
        p.name = cmd_DisplayName(path.c_str());
        p.devicePath = path;
    }
    if (request.devices.empty()) return true;
    if (!links->create(problem)) return false;
    for (LivePort& p : *ports) {
        int number = 0;
        if (com_NumberFromDevicePath(p.devicePath.c_str(), &number) &&
            !links->link(number, cli_SystemPath(p.devicePath), problem))
            return false;
    }
    int number = kFirstDeviceNumber;
    for (const std::string& device : request.devices) {
        if (!links->link(number, device, problem)) return false;
        LivePort& p = ports->emplace_back();
        p.name = device;
        p.devicePath = cmd_DevicePath(number++);
    }
    links->useForComPorts();
    return true;
}

void initJobs(const CliRequest& request, std::vector<LivePort>* ports) {
    for (LivePort& p : *ports) {
        job_Init(p.job.get(), p.devicePath.c_str(), kDefaultRate);
        p.job->baudRate = request.rate;
    }
}

// Exit 2 with the one line that names the mistake; a script that asked for JSON also gets it
// as the usage_error event.
int refuse(const CliRequest& request, const std::string& problem, bool pointAtHelp) {
    if (request.json) std::printf("%s\n", events_UsageError(problem).c_str());
    std::fprintf(stderr, "modemburn-cli: %s\n", problem.c_str());
    if (pointAtHelp) std::fprintf(stderr, "Try 'modemburn-cli --help'.\n");
    return 2;
}

int usageError(const CliRequest& request, const std::string& problem) {
    return refuse(request, problem, true);
}

std::string imageProblem(const std::string& path) {
    const PathKind kind = cli_PathKind(path);
    std::string readError;
    if (kind == PathKind::Regular || kind == PathKind::Unknown) {  // never a FIFO: it would wait
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            readError = std::strerror(errno);
        else
            std::fclose(file);
    }
    return cli_ImagePathProblem(path, kind, readError);
}

std::string repeatedDevice(const CliRequest& request) {
    std::vector<NamedDevice> named;
    for (const std::string& path : request.devicePaths)
        named.push_back({cmd_DisplayName(path.c_str()), ports_ResolvedPath(cli_SystemPath(path))});
    for (const std::string& device : request.devices)
        named.push_back({device, ports_ResolvedPath(device)});
    return cli_RepeatedDevice(named);
}

// A trace folder that is not there yet is made, with its parents, as the log's file is; the
// words for why it cannot be, else empty.
std::string makeTraceDir(const std::string& path) {
    if (path.empty() || cli_PathKind(path) != PathKind::Missing) return {};
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (!error) return {};
    return "cannot make the trace folder \"" + path + "\": " + error.message();
}

// The ports of this machine, said before the ports' lines where the run cannot find them: a
// COM_PORT_DIR that names no folder, once (every -p port would fail on it), or the -p ports
// that are not among this machine's serial ports, with where the list of those is. A station
// waits for devices on its slots, so only the folder is said there.
void noteMissingPorts(const CliRequest& request) {
    if (request.devicePaths.empty()) return;
    const ComPortList list = com_ListPorts();
    const char* const listThem = "modemburn-cli --list-ports lists this machine's serial ports";
    if (list.folder == ComFolder::Missing || list.folder == ComFolder::NotAFolder) {
        std::fprintf(stderr, "modemburn-cli: COM_PORT_DIR is set to %s, which %s; %s\n",
                     list.folderPath.c_str(),
                     list.folder == ComFolder::Missing ? "does not exist" : "is not a folder",
                     listThem);
        return;
    }
    if (request.station) return;
    std::string missing;
    for (const std::string& path : request.devicePaths) {
        int number = 0;
        if (!com_NumberFromDevicePath(path.c_str(), &number)) continue;
        const bool listed = std::any_of(list.ports.begin(), list.ports.end(),
                                        [&](const ComPort& p) { return p.number == number; });
        if (!listed) missing += (missing.empty() ? "COM" : ", COM") + std::to_string(number);
    }
    if (!missing.empty())
        std::fprintf(stderr, "modemburn-cli: no %s on this machine; %s\n", missing.c_str(),
                     listThem);
}

// The mistakes of the host, found before any port is opened so that they never turn into
// device results: the image (*copy gets the run's checked copy), the log and the ports named.
// Empty when there is none.
std::string hostMistake(const CliRequest& request, ImageCopyPtr* copy) {
    // A path from --config's file is refused with the line that named it.
    auto named = [](const std::string& setAt, const std::string& problem) {
        return setAt.empty() ? problem : setAt + ": " + problem;
    };
    std::string problem = imageProblem(request.info.hexFile);
    if (!problem.empty()) return named(request.imageSetAt, problem);
    *copy = ImageCopy::load(request.info.hexFile);
    problem = cli_ImageContentProblem(**copy);
    if (!problem.empty()) return named(request.imageSetAt, problem);
    problem = repeatedDevice(request);
    if (!problem.empty()) return problem;
    if (!request.traceDir.empty()) {
        problem = cli_TraceDirProblem(request.traceDir, cli_PathKind(request.traceDir));
        if (!problem.empty()) return named(request.traceSetAt, problem);
    }
    if (request.logPath.empty()) return makeTraceDir(request.traceDir);
    problem = cli_LogPathProblem(request.logPath, cli_PathKind(request.logPath));
    if (!problem.empty()) return named(request.logSetAt, problem);
    // A line that must be traced does not start when its log cannot be written. Checked last
    // but one, as the check makes a missing log.
    if (!log_CanAppend(request.logPath, &problem)) return named(request.logSetAt, problem);
    return makeTraceDir(request.traceDir);
}

// --check: the image as a run would take it, and no port. A bad image ends 2 with the checker's
// line and reason, as a run refuses it.
int checkImage(const CliRequest& request) {
    const std::string& path = request.info.hexFile;
    std::string problem = imageProblem(path);
    if (!problem.empty() && !request.imageSetAt.empty())
        problem = request.imageSetAt + ": " + problem;  // the line of --config's file
    if (!problem.empty()) return refuse(request, problem, false);
    const ImageCopyPtr copy = ImageCopy::load(path);
    problem = cli_ImageContentProblem(*copy);
    if (!problem.empty()) {
        if (request.json) std::printf("%s\n", events_Check(*copy, nullptr, problem).c_str());
        std::fprintf(stderr, "modemburn-cli: %s\n", problem.c_str());
        return 2;
    }
    const ImageSurvey survey = cli_SurveyImage(*copy, request.info.bootCode != 0);
    if (request.json)
        std::printf("%s\n", events_Check(*copy, &survey, {}).c_str());
    else
        std::fputs(cli_SurveyText(survey).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The list goes to standard output; with --json, why it is empty goes to standard error, so
// that every line of the output stays one port.
int listPorts(const CliRequest& request) {
    const PortListing listing = ports_Listing();
    if (!request.json) {
        std::fputs(ports_ListingText(listing).c_str(), stdout);
        return 0;
    }
    std::fputs(ports_ListingJson(listing).c_str(), stdout);
    if (listing.ports.empty())
        std::fprintf(stderr, "modemburn-cli: no COM ports found%s%s\n",
                     listing.note.empty() ? "" : ": ", listing.note.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    streams_Secure();  // before anything opens a port or a file
    CliRequest request = cli_ParseArguments(argc, argv);
    switch (request.action) {
        case CliRequest::Action::Help:
            std::fputs(cli_UsageText(), stdout);
            return 0;
        case CliRequest::Action::Version:
            std::printf("modemburn-cli %s\n", cli_Version());
            return 0;
        case CliRequest::Action::ListPorts:
            return listPorts(request);
        case CliRequest::Action::BadUsage:
            return usageError(request, request.problem);
        case CliRequest::Action::Check:
            return checkImage(request);
        case CliRequest::Action::Update:
            break;
    }
    console_CatchStopSignals();
    ImageCopyPtr copy;
    std::string problem = hostMistake(request, &copy);
    if (!problem.empty()) return refuse(request, problem, false);
    noteMissingPorts(request);  // before the --device links take COM_PORT_DIR's place
    // The image is read, checked and hashed once for the whole run; a new image needs a new run.
    const ImageFacts image = image_FactsOf(copy);
    ComLinkFolder links;
    std::vector<LivePort> ports;
    if (!buildPorts(request, &links, &ports, &problem)) return refuse(request, problem, false);
    initJobs(request, &ports);
    return cli_Run(request, ports, image);
}
