// scansim: serves an emulated scanner in its cradle on a pseudo-terminal linked as DIR/COMn.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pty_pair.h"
#include "scan_sim.h"
#include "std_streams.h"

#ifndef SCANSIM_VERSION
#define SCANSIM_VERSION "0"
#endif

namespace {

const char kUsage[] =
    "Usage: scansim [--scenario FILE] [--com N] [--link-dir DIR] [--report FILE]\n"
    "               [--seconds S]\n"
    "       scansim --help | --version\n"
    "Serves a docked scanner on a pseudo-terminal, linked as DIR/COM<N>. Runs until\n"
    "SIGINT/SIGTERM or S seconds.\n"
    "  --scenario FILE  what the scanner holds and does (JSON); default: two stamped\n"
    "                   packets\n"
    "  --com N          the COM number of the link (default 2)\n"
    "  --link-dir DIR   folder of the link (default $COM_PORT_DIR, else a new\n"
    "                   temporary folder); a missing DIR is made\n"
    "  --report FILE    write what the host did as JSON at the end\n"
    "  --seconds S      stop after S seconds (default: only on a signal)\n"
    "  -h, --help       this text\n"
    "  -V, --version    the program's version\n"
    "Exit status: 0 served until stopped, 1 the scenario cannot be read or the link\n"
    "cannot be made, 2 bad usage.\n";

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

enum class Parsed { Run, Help, Version, Bad };

// A number as strtol reads it ("+5" and " 5" too), 0 to 9999; false for anything else.
bool number(const std::string& text, int* out) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || n < 0 || n > 9999) return false;
    *out = static_cast<int>(n);
    return true;
}

// The options through CLI11. Kept beside it, because CLI11 reads them otherwise: an argument
// that begins with "-" and is none of the options below (a bare "--", a value joined with "="
// as in "--com=3", a run of short flags as in "-hV", an unknown option) has always ended the
// command line as a bad one, at its place. So it reaches CLI11 behind a marker, as a word, and
// the first word ends the reading. An option's value is the next argument as written, so it
// passes unmarked. A request for help anywhere (not as a value) wins over every mistake.
// *problem: why the line is bad.
Parsed parse(int argc, char** argv, Options* o, std::string* problem) {
    static const char* const kValued[] = {"--scenario", "--link-dir", "--report", "--com",
                                          "--seconds"};
    static const char* const kFlags[] = {"-h", "--help", "-V", "--version"};
    auto among = [](const auto& names, const std::string& a) {
        return std::find(std::begin(names), std::end(names), a) != std::end(names);
    };
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") return Parsed::Help;
        const bool option = among(kValued, a) || among(kFlags, a);
        args.push_back(option || a.empty() || a[0] != '-' ? a : "\x01" + a);
        if (among(kValued, a) && i + 1 < argc) args.push_back(argv[++i]);
    }

    struct Decided {
        Parsed parsed;
    };
    CLI::App app("scansim");
    app.set_help_flag();   // the usage is scansim's own text
    app.prefix_command();  // the first argument that is no option ends the reading, in place
    auto decide = [](Parsed parsed) { return [parsed] { throw Decided{parsed}; }; };
    app.add_flag_callback("-V,--version", decide(Parsed::Version))->trigger_on_parse();
    for (auto [name, target] : {std::pair{"--scenario", &o->scenarioFile},
                                {"--link-dir", &o->linkDir},
                                {"--report", &o->reportFile}})
        app.add_option(name, *target)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (auto [name, target, lowest] :
         {std::tuple{"--com", &o->com, 1}, std::tuple{"--seconds", &o->seconds, 0}})
        app.add_option_function<std::string>(name,
                                             [name = std::string(name), target = target,
                                              lowest = lowest, problem](const std::string& v) {
                                                 if (number(v, target) && *target >= lowest) return;
                                                 *problem = name + " takes a number from " +
                                                            std::to_string(lowest) +
                                                            " to 9999, not \"" + v + "\"";
                                                 throw Decided{Parsed::Bad};
                                             })
            ->trigger_on_parse()
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    try {
        std::reverse(args.begin(), args.end());  // CLI11 takes the vector last argument first
        app.parse(args);
    } catch (const Decided& decided) {
        return decided.parsed;
    } catch (const CLI::ParseError&) {
        *problem = std::string(argv[argc - 1]) + " needs a value";  // it stands last
        return Parsed::Bad;
    }
    if (!app.remaining().empty()) {
        std::string word = app.remaining().front();
        if (!word.empty() && word[0] == '\x01') word.erase(0, 1);
        *problem =
            (word.size() > 1 && word[0] == '-' ? "unknown option \"" : "unexpected argument \"") +
            word + "\"";
        return Parsed::Bad;
    }
    return Parsed::Run;
}

}  // namespace

int main(int argc, char** argv) {
    streams_Secure();  // before anything opens a port or a file
    Options o;
    std::string problem;
    switch (parse(argc, argv, &o, &problem)) {
        case Parsed::Help:
            std::fputs(kUsage, stdout);
            return 0;
        case Parsed::Version:
            std::printf("scansim %s\n", SCANSIM_VERSION);
            return 0;
        case Parsed::Bad:
            std::fprintf(stderr, "scansim: %s\nTry 'scansim --help'.\n", problem.c_str());
            return 2;
        case Parsed::Run:
            break;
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
