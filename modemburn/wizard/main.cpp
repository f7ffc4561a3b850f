// modemburn: writes Intel HEX firmware into modems on one or more COM ports at once.
#include <QApplication>
#include <vector>

#include "std_streams.h"
#include "update_app.h"

int main(int argc, char** argv) {
    streams_Secure();  // before anything opens a port or a file
    // The program's own options are read from the command line as it came, before the toolkit
    // takes out the options it knows.
    const std::vector<const char*> args(argv, argv + argc);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ferrovane"));
    int code = 0;
    {
        CUpdateApp app;
        code = app.Run(static_cast<int>(args.size()), args.data());
    }  // every entry is gone and every worker has ended here
    return code;
}
