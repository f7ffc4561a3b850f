// The two places where the wizard asks the user something outside its pages: message boxes and
// the file-open dialog. Each is one replaceable function, so tests can watch or answer them.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

enum class MessageIcon { None, Information };

// A message box with one OK button and the caption "Ferrovane", owned by parent (may be null).
void wiz_MessageBox(QWidget* parent, const QString& text, MessageIcon icon = MessageIcon::None);

// The file-open dialog: explorer style, no default extension, no initial name, the filters
// "hex files(*.hex)" and "All Files (*.*)"; the file need not exist. The full path chosen, or
// nothing when the dialog was closed without OK.
std::optional<QString> wiz_OpenHexFileDialog(QWidget* owner);

using MessageBoxHandler = std::function<void(QWidget*, const QString&, MessageIcon)>;
using FileDialogHandler = std::function<std::optional<QString>(QWidget*)>;

// Replace the real dialogs (an empty function puts the real one back). For tests.
void wiz_SetMessageBoxHandler(MessageBoxHandler handler);
void wiz_SetFileDialogHandler(FileDialogHandler handler);

extern const char kMessageCaption[];  // "Ferrovane"
