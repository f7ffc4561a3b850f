// scansim: serves an emulated scanner in its cradle on a pseudo-terminal linked as DIR/COMn.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "pty_pair.h"
#include "scan_sim.h"
#include "std_streams.h"

namespace {

const char kUsage[] =
    "usage: scansim [--scenario FILE] [--com N] [--link-dir DIR] [--report FILE] [--seconds S]\n"
    "  Serves a docked scanner on a pseudo-terminal, linked as DIR/COM<N> (default COM2; DIR\n"
    "  defaults to $COM_PORT_DIR, else a new temporary folder; a missing DIR is made). Without\n"
    "  a scenario it serves two stamped packets. Runs until SIGINT/SIGTERM or S seconds;\n"
    "  --report writes what the host did as JSON at the end.\n";

const char kDefaultScenario[] = R"({
  "packets": [
    {"code": 4, "data": "KIT-0001", "stamp": "2024-03-05 14:30:15"},
    {"code": 2, "data": "4006381333931", "stamp": "2024-03-05 14:31:02"}
  ]
})";

ScanSim* gSim = nullptr;
void onSignal(int) {
    if (gSim) gSim->requestStop();
}

struct Options {
    std::string scenarioFile, linkDir, reportFile;
    int com = 2;
    int seconds = 0;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return false;
        std::string v = argv[++i];
        if (a == "--scenario") {
            o->scenarioFile = v;
        } else if (a == "--link-dir") {
            o->linkDir = v;
        } else if (a == "--report") {
            o->reportFile = v;
        } else if (a == "--com" || a == "--seconds") {
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || n < 0 || n > 9999) return false;
            (a == "--com" ? o->com : o->seconds) = static_cast<int>(n);
        } else {
            return false;
        }
    }
    return o->com >= 1;
}

}  // namespace

int main(int argc, char** argv) {
    streams_Secure();  // before anything opens a port or a file
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string text = kDefaultScenario;
    if (!o.scenarioFile.empty()) {
        std::ifstream in(o.scenarioFile, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "scansim: cannot read %s\n", o.scenarioFile.c_str());
            return 1;
        }
        text = s.str();
    }
    ScanScenario scenario;
    std::string error;
    if (!scan_ParseScenario(text, &scenario, &error)) {
        std::fprintf(stderr, "scansim: %s\n", error.c_str());
        return 1;
    }
    ScanSim sim(std::move(scenario));
    std::unique_ptr<ComLinkDir> tempDir;
    if (o.linkDir.empty() && std::getenv("COM_PORT_DIR")) o.linkDir = std::getenv("COM_PORT_DIR");
    if (o.linkDir.empty()) {
        tempDir = std::make_unique<ComLinkDir>();
        o.linkDir = tempDir->path();
    }
    // Made as given, as modemsim makes its --dir: a first run on a fresh machine needs no mkdir.
    std::error_code madeError;
    std::filesystem::create_directories(o.linkDir, madeError);
    if (madeError) {
        std::fprintf(stderr, "scansim: cannot make %s: %s\n", o.linkDir.c_str(),
                     madeError.message().c_str());
        return 1;
    }
    std::string link = o.linkDir + "/COM" + std::to_string(o.com);
    ::unlink(link.c_str());
    if (::symlink(sim.slavePath().c_str(), link.c_str()) != 0) {
        std::perror(("scansim: " + link).c_str());
        return 1;
    }
    gSim = &sim;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    if (o.seconds > 0) {
        sigaction(SIGALRM, &sa, nullptr);
        alarm(static_cast<unsigned>(o.seconds));
    }
    std::printf("COM%d %s -> %s\nCOM_PORT_DIR=%s\nready\n", o.com, link.c_str(),
                sim.slavePath().c_str(), o.linkDir.c_str());
    std::fflush(stdout);
    sim.run();
    gSim = nullptr;
    ::unlink(link.c_str());
    if (!o.reportFile.empty()) std::ofstream(o.reportFile) << sim.reportJson();
    return 0;
}
