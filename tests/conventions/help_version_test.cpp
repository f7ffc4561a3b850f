// Every program of the kit answers -h/--help and -V/--version alike: the usage (each option, and
// for the console programs every exit status) or "NAME VERSION" on standard output, exit 0. The
// windows answer without a display and open no window; started without a display, they say so
// in one line with the way to run them headless.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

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
         {"-p", "-f", "-r", "-b", "-h, --help", "-V, --version", "101"}},
        {"modemburn-cli",
         CLI_PROGRAM,
         false,
         {"-p PORTS", "--device", "--json", "--log", "--retries", "--station", "--list-ports",
          "-h, --help", "-V, --version", "  129", "  130", "  3 ", "  2 ", "  1 ", "  0 "}},
        {"scanpanel",
         SCANPANEL_PROGRAM,
         true,
         {"-h, --help", "-V, --version", "QT_QPA_PLATFORM=offscreen"}},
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
            EXPECT_EQ(r.out.rfind("usage: ", 0) == 0 || r.out.rfind("Usage: ", 0) == 0, true)
                << r.out;
            for (const std::string& part : p.helpHas)
                EXPECT_TRUE(contains(r.out, part)) << part << " missing in\n" << r.out;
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

}  // namespace
