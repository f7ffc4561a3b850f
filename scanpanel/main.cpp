// The scanner demo program: the main window and the hidden clock dialog on one thread.
#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <memory>

#include "kf1.h"
#include "time_dlg.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    try {
        QApplication::setApplicationName(QStringLiteral("scanpanel"));
        QApplication::setApplicationDisplayName(QString::fromLatin1(kAppTitle));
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
        QMessageBox::critical(nullptr, QApplication::applicationDisplayName(), e.what());
    } catch (...) {
        QMessageBox::critical(nullptr, QApplication::applicationDisplayName(),
                              QStringLiteral("Unknown exception"));
    }
    return 0;
}
