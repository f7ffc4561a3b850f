// A fresh main window and clock dialog over the scripted library double, for each test case.
#pragma once

#include <QStringList>
#include <memory>

#include "main_form.h"
#include "time_dialog.h"

// The order in which the keyboard focus chain from `first` reaches the given controls; a widget
// inside a control (a combo box's edit field, a calendar's buttons) counts as the control.
QList<QWidget*> FocusOrder(QWidget* first, const QList<QWidget*>& controls);

class PanelFixture {
  public:
    // Resets the program-wide state and the double (loaded with scenarioJson), then creates
    // both forms as the program does; the call record then holds what start-up called.
    explicit PanelFixture(const char* scenarioJson = "{}");
    ~PanelFixture();
    PanelFixture(const PanelFixture&) = delete;
    PanelFixture& operator=(const PanelFixture&) = delete;

    TForm1& form() { return *form_; }
    TdlgTime& dialog() { return *dialog_; }

    // Opens COM1 against a succeeding ksl7Init, then loads scenarioJson, which empties the call
    // record, and marks the log so only later lines are seen by NewLines().
    void OpenThen(const char* scenarioJson);
    void Load(const char* scenarioJson);

    QStringList NewLines() const;  // log lines since the last mark
    void Mark();
    static QStringList Calls();  // the double's record, one call a line

    static int beeps;
    static int exitStatus;  // -1 until EndProcess is called

  private:
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TdlgTime> dialog_;
    qsizetype mark_ = 0;
};
