// modemburn: writes Intel HEX firmware into modems on one or more COM ports at once.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "display.h"
#include "std_streams.h"
#include "update_app.h"
#include "usage.h"

#ifndef MODEMBURN_VERSION
#define MODEMBURN_VERSION "0"
#endif

int main(int argc, char** argv) {
    streams_Secure();  // before anything opens a port or a file
    // The program's own options are read from the command line as it came, before the toolkit
    // takes out the options it knows.
    const std::vector<const char*> args(argv, argv + argc);
    // Help and version need no window, and so no display.
    CUpdateCommandLineInfo asked;
    cmd_ParseCommandLine(&asked, argc, argv);
    if (asked.help || asked.version) streams_ToParentConsole();
    if (asked.help) {
        std::fputs(wiz_UsageText(), stdout);
        return 0;
    }
    if (asked.version) {
        std::printf("modemburn %s\n", MODEMBURN_VERSION);
        return 0;
    }
    const std::string noDisplay = display_MissingLine("modemburn");
    if (!noDisplay.empty()) {
        std::fputs(noDisplay.c_str(), stderr);
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ferrovane"));
    int code = 0;
    {
        CUpdateApp app;
        code = app.Run(static_cast<int>(args.size()), args.data());
    }  // every entry is gone and every worker has ended here
    return code;
}
