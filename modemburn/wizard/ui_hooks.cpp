/*
 * Routes message boxes and the hex-file open dialog through two process-wide handlers. When a
 * handler is set, it gets the call in place of the real Qt dialog, so tests can answer without a
 * window.
 */
#include "ui_hooks.h"

#include <QFileDialog>
#include <QMessageBox>
#include <utility>

const char kMessageCaption[] = "Ferrovane";

namespace {

MessageBoxHandler& messageBoxHandler() {
    static MessageBoxHandler handler;
    return handler;
}

FileDialogHandler& fileDialogHandler() {
    static FileDialogHandler handler;
    return handler;
}

}  // namespace

void wiz_SetMessageBoxHandler(MessageBoxHandler handler) {
    messageBoxHandler() = std::move(handler);
}

void wiz_SetFileDialogHandler(FileDialogHandler handler) {
    fileDialogHandler() = std::move(handler);
}

void wiz_MessageBox(QWidget* parent, const QString& text, MessageIcon icon) {
    if (messageBoxHandler()) {
        messageBoxHandler()(parent, text, icon);
        return;
    }
    // Only Information gets an icon; any other value shows none. The caption comes from
    // kMessageCaption.
    QMessageBox box(
        icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
        QString::fromLatin1(kMessageCaption), text, QMessageBox::Ok, parent);
    box.exec();
}

std::optional<QString> wiz_OpenHexFileDialog(QWidget* owner) {
    if (fileDialogHandler()) return fileDialogHandler()(owner);
    QFileDialog dialog(owner);
    dialog.setFileMode(QFileDialog::AnyFile);  // the chosen file need not exist
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters({QStringLiteral("hex files(*.hex)"), QStringLiteral("All Files (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // The first selected file is returned as an absolute path, so a relative name resolves against
    // the current directory.
    return QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
}
