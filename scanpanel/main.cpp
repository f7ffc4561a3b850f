// The scanner demo program: the main window and the hidden clock dialog on one thread.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "display.h"
#include "main_form.h"
#include "std_streams.h"
#include "time_dialog.h"

#ifndef SCANPANEL_VERSION
#define SCANPANEL_VERSION "0"
#endif

namespace {

const char kUsage[] =
    "Usage: scanpanel\n"
    "       scanpanel --help | --version\n"
    "\n"
    "A window to read, erase and set the clock of a pocket barcode scanner in its\n"
    "cradle: choose the COM port and Open it, then Upload, Clear, Get Time, Set Time\n"
    "or Auto Read.\n"
    "\n"
    "  -h, --help     this text\n"
    "  -V, --version  the program's version\n"
    "\n"
    "The window needs a display; to run it without one:\n"
    "  QT_QPA_PLATFORM=offscreen scanpanel\n"
    "\n"
    "Exit status: 0, or 1 when there was no display to open the window on.\n";

bool isAny(const char* arg, const char* a, const char* b) {
    return std::strcmp(arg, a) == 0 || std::strcmp(arg, b) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    streams_Secure();  // before anything opens a port or a file
    // Help and version need no window, and so no display.
    for (int i = 1; i < argc; ++i) {
        if (isAny(argv[i], "-h", "--help")) {
            streams_ToParentConsole();
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (isAny(argv[i], "-V", "--version")) {
            streams_ToParentConsole();
            std::printf("scanpanel %s\n", SCANPANEL_VERSION);
            return 0;
        }
    }
    const std::string noDisplay = display_MissingLine("scanpanel");
    if (!noDisplay.empty()) {
        std::fputs(noDisplay.c_str(), stderr);
        return 1;
    }
    QApplication app(argc, argv);
    try {
        NameApplication();
        // Created first, so it is the main window; the dialog stays hidden until Set Time.
        auto form = std::make_unique<TForm1>();
        Form1 = form.get();
        auto dialog = std::make_unique<TdlgTime>();
        dlgTime = dialog.get();
        form->show();
        QApplication::exec();
        dlgTime = nullptr;
        Form1 = nullptr;
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QString::fromLatin1(kAppTitle), e.what());
    } catch (...) {
        QMessageBox::critical(nullptr, QString::fromLatin1(kAppTitle),
                              QStringLiteral("Unknown exception"));
    }
    return 0;
}
