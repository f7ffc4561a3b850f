// The scanner demo program: the main window and the hidden clock dialog on one thread.
#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <memory>

#include "main_form.h"
#include "std_streams.h"
#include "time_dialog.h"

int main(int argc, char** argv) {
    streams_Secure();  // before anything opens a port or a file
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
