// Every program of the kit answers -h/--help and -V/--version alike: the usage (each option, and
// every exit status) or "NAME VERSION" on standard output, exit 0, its lines fit an 80-column
// console. The console programs refuse a mistake alike: one line that names it and where the
// help is. The windows answer without a display and open no window; started without a display,
// or with one that cannot be reached, they say so in one line with the way to run them headless.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "process_run.h"

namespace {

struct Program {
    const char* name;
    const char* path;
    bool window;
    std::vector<std::string> helpHas;  // options (and exit statuses) the usage names
};

const std::vector<Program>& programs() {
    static const std::vector<Program> list = {
        {"modemburn",
         MODEMBURN_PROGRAM,
         true,
         {"-p", "-f", "-r", "-b", "-h, --help", "-V, --version", "101", "Exit status",
          "QT_QPA_PLATFORM=offscreen"}},
        {"modemburn-cli",
         CLI_PROGRAM,
         false,
         {"-p PORTS", "--device", "--json", "--log", "--retries", "--station", "--list-ports",
          "-h, --help", "-V, --version", "Exit status", "  129", "  130", "  3 ", "  2 ", "  1 ",
          "  0 "}},
        {"scanpanel",
         SCANPANEL_PROGRAM,
         true,
         {"-h, --help", "-V, --version", "QT_QPA_PLATFORM=offscreen", "Exit status"}},
        {"scanlist",
         SCANLIST_PROGRAM,
         false,
         {"--com N", "--json", "--csv", "--no-header", "--clear", "-h, --help", "-V, --version",
          "Exit status"}},
        {"taskend",
         TASKEND_PROGRAM,
         false,
         {"-- NAME", "-h, --help, /?", "-V, --version", "Exit status"}},
        {"modemsim",
         MODEMSIM_PROGRAM,
         false,
         {"--ports", "--dir", "--once", "-h, --help", "-V, --version", "Exit status"}},
        {"scansim",
         SCANSIM_PROGRAM,
         false,
         {"--scenario", "--com", "--link-dir", "--report", "--seconds", "-h, --help",
          "-V, --version", "Exit status"}},
    };
    return list;
}

// No display of any kind: the windows must answer all the same, and open nothing.
void withoutDisplay() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
}

ProcessRun run(const Program& p, const std::vector<std::string>& args) {
    ProcessOptions options;
    options.inChild = withoutDisplay;
    options.interruptAfterMs = 30000;  // a window that opened after all would wait for ever
    options.interruptSignal = SIGKILL;
    return runProcess(p.path, args, options);
}

TEST(HelpAndVersion, EveryProgramAnswersAlike) {
    for (const Program& p : programs()) {
        for (const char* option : {"-h", "--help"}) {
            SCOPED_TRACE(std::string(p.name) + " " + option);
            const ProcessRun r = run(p, {option});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.rfind(std::string("Usage: ") + p.name, 0), 0u) << r.out;
            EXPECT_FALSE(contains(r.out, "Exit code")) << r.out;  // one spelling everywhere
            for (const std::string& part : p.helpHas)
                EXPECT_TRUE(contains(r.out, part)) << part << " missing in\n" << r.out;
            std::istringstream lines(r.out);
            for (std::string line; std::getline(lines, line);)
                EXPECT_LE(line.size(), 80u) << "wider than a console:\n" << line;
        }
        for (const char* option : {"-V", "--version"}) {
            SCOPED_TRACE(std::string(p.name) + " " + option);
            const ProcessRun r = run(p, {option});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, std::string(p.name) + " " + KIT_VERSION + "\n");
            EXPECT_EQ(r.err, "");
        }
    }
}

// A window started without any display says so in one line, with the way to run it headless,
// instead of the toolkit's advice to reinstall.
TEST(HelpAndVersion, AWindowWithoutADisplaySaysHowToRunHeadless) {
    for (const Program& p : programs()) {
        if (!p.window) continue;
        SCOPED_TRACE(p.name);
        const ProcessRun r = run(p, {});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(p.name) +
                             ": no display to open the window on (DISPLAY and WAYLAND_DISPLAY "
                             "are not set); to run it headless: QT_QPA_PLATFORM=offscreen " +
                             p.name + "\n");
    }
}

const Program& program(const std::string& name) {
    for (const Program& p : programs())
        if (name == p.name) return p;
    throw std::runtime_error("no program " + name);
}

// A mistake on the command line, as each program answers it. The console programs: one line
// that names it, then where the help is, exit 2; a request for help anywhere on the line wins.
// taskend keeps its usage line (exit 0), which names the option; the windows ignore arguments
// they do not know (here they go on to find no display).
TEST(CommandLineMistakes, EveryProgramAnswersAlike) {
    const struct {
        const char* program;
        std::vector<std::string> args;
        int exitCode;
        std::string err;  // {P}: the program's name
        bool helpShown = false;
    } cases[] = {
        {"modemburn-cli", {"--bogus"}, 2, "unknown option \"--bogus\""},
        {"scanlist", {"--bogus"}, 2, "unknown option \"--bogus\""},
        {"modemsim", {"--bogus"}, 2, "unknown option \"--bogus\""},
        {"scansim", {"--bogus"}, 2, "unknown option \"--bogus\""},
        {"modemburn-cli", {"-x"}, 2, "unknown option \"-x\""},
        {"modemsim", {"--ports", "1", "-x"}, 2, "unknown option \"-x\""},
        {"scansim", {"-x"}, 2, "unknown option \"-x\""},
        {"modemburn-cli", {"-p", "1", "--log"}, 2, "--log needs a value"},
        {"scanlist", {"--com"}, 2, "--com needs a port number"},
        {"modemsim", {"--ports"}, 2, "--ports needs a value"},
        {"scansim", {"--com"}, 2, "--com needs a value"},
        {"scansim", {"--com", "x"}, 2, "--com takes a number from 1 to 9999, not \"x\""},
        {"modemburn-cli", {"--bogus", "-h"}, 0, "", true},
        {"scanlist", {"--bogus", "x", "--help"}, 0, "", true},
        {"modemsim", {"-h", "--bogus"}, 0, "", true},
        {"scansim", {"--bogus", "-h"}, 0, "", true},
        {"scansim", {"--com", "0", "--help"}, 0, "", true},
        {"taskend",
         {"--bogus"},
         0,
         "Usage: taskend [Process Name] | taskend -- NAME (unknown option \"--bogus\")\n"},
        {"modemburn", {"--bogus"}, 1, "modemburn: no display"},
        {"scanpanel", {"--bogus"}, 1, "scanpanel: no display"},
    };
    for (const auto& c : cases) {
        const Program& p = program(c.program);
        std::string line = c.program;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        const ProcessRun r = run(p, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.helpShown) {
            EXPECT_EQ(r.out.rfind(std::string("Usage: ") + p.name, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.out, "");
        if (c.exitCode == 2)
            EXPECT_EQ(r.err,
                      std::string(p.name) + ": " + c.err + "\nTry '" + p.name + " --help'.\n");
        else
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
}

// A display number nothing answers on: its abstract X socket is free here and no socket file of
// that number exists.
int staleDisplayNumber() {
    for (int n = 4271; n < 4400; ++n) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        if (std::filesystem::exists(path)) continue;
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + 1, path.data(), path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool free =
            ::bind(fd, reinterpret_cast<const sockaddr*>(&a),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0;
        ::close(fd);
        if (free) return n;
    }
    return -1;
}

// A display that is named but cannot be reached (an SSH session or a terminal multiplexer that
// outlived it) gets the same kind of line as none at all, naming it, instead of the toolkit's
// abort and its advice to reinstall.
TEST(HelpAndVersion, AWindowWithAStaleDisplaySaysWhichAndHowToRunHeadless) {
    const int number = staleDisplayNumber();
    ASSERT_GE(number, 0);
    const std::string display = ":" + std::to_string(number);
    char pattern[] = "/tmp/stale-display-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string runtime = pattern;
    for (const Program& p : programs()) {
        if (!p.window) continue;
        SCOPED_TRACE(p.name);
        ProcessOptions options;
        options.interruptAfterMs = 30000;
        options.interruptSignal = SIGKILL;
        options.inChild = [&] {
            withoutDisplay();
            setenv("DISPLAY", display.c_str(), 1);
        };
        ProcessRun r = runProcess(p.path, {}, options);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.out, "");
        const std::string headless =
            "; to run it headless: QT_QPA_PLATFORM=offscreen " + std::string(p.name) + "\n";
        EXPECT_EQ(r.err, std::string(p.name) + ": cannot open the display DISPLAY=" + display +
                             " (no X server at /tmp/.X11-unix/X" + std::to_string(number) + ")" +
                             headless);
        options.inChild = [&] {
            withoutDisplay();
            setenv("WAYLAND_DISPLAY", "wayland-9", 1);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        };
        r = runProcess(p.path, {}, options);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err, std::string(p.name) +
                             ": cannot open the display WAYLAND_DISPLAY=wayland-9 (no Wayland "
                             "compositor at " +
                             runtime + "/wayland-9)" + headless);
    }
    std::filesystem::remove_all(runtime);
}

}  // namespace
