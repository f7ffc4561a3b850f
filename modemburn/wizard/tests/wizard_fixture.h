// Shared pieces of the wizard tests: recorded message boxes, a scripted file dialog, and helpers
// that build the application object and wait for queued work.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ui_hooks.h"
#include "update_app.h"
#include "wizard.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

struct ShownMessage {
    QString text;
    MessageIcon icon;
    bool hadParent;
};

class WizardFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        wiz_SetMessageBoxHandler([this](QWidget* parent, const QString& text, MessageIcon icon) {
            messages.push_back({text, icon, parent != nullptr});
        });
        wiz_SetFileDialogHandler([this](QWidget*) {
            ++fileDialogs;
            return fileDialogAnswer;
        });
    }
    void TearDown() override {
        wiz_SetMessageBoxHandler({});
        wiz_SetFileDialogHandler({});
    }

    // Prepares app from arguments given without the program name.
    bool prepare(CUpdateApp& app, const std::vector<std::string>& args) {
        std::vector<const char*> argv{"modemburn"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        return app.Prepare(static_cast<int>(argv.size()), argv.data());
    }

    static void processEvents() { QApplication::processEvents(); }

    // Lets the event loop run until done() holds; false after timeoutMs.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    static QStringList displayNames(const CUpdateApp& app) {
        QStringList names;
        for (const auto& e : app.portEntries) names << QString::fromStdString(e->DisplayName());
        return names;
    }

    std::vector<ShownMessage> messages;
    std::optional<QString> fileDialogAnswer;
    int fileDialogs = 0;
};
