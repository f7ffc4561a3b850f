// The clock dialog: a date and a time of day for the scanner's clock. Created hidden at start
// and kept for the program's life. Each opening shows the date and time of that moment and
// follows the clock until the user changes a field, and OK then sets the time of the moment it
// is pressed: an Enter never sets the clock to the start-up time, to an earlier choice or to
// the moment the dialog opened. A date or time the user chose stays as chosen.
#pragma once

#include <QDialog>

class QAbstractItemView;
class QCalendarWidget;
class QFrame;
class QPushButton;
class QTimeEdit;
class QTimer;

inline constexpr int kModalOk = 1;
inline constexpr int kModalCancel = 2;

class TdlgTime : public QDialog {
    Q_OBJECT
  public:
    explicit TdlgTime(QWidget* parent = nullptr);

    QFrame* Bevel1;
    QCalendarWidget* Calendar;
    QTimeEdit* pckTime;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // The calendar and the time picker to the current date and time, following the clock
    // from now on until the user changes either.
    void ProposeNow();
    // Whether the fields still follow the clock.
    bool FollowsClock() const { return following_; }
    // Esc and the title bar's close end the dialog as Cancel does.
    void reject() override;
    // OK takes the time of its own moment while the fields follow the clock.
    void done(int result) override;

  protected:
    // Enter in the calendar chooses the day and closes with OK, as Enter elsewhere does; a key
    // typed into the time picker is the user's change.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A new font: the calendar takes the size it now asks for.
    void changeEvent(QEvent* event) override;
    // The fields follow the clock only while the dialog is shown.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // Shows the current date and time, as the program's own change, not the user's.
    void ShowNow();
    void UserChanged();
    // The calendar at least its size hint (every row of a six-week month shown whole); the
    // bevel, the time picker, the buttons and the dialog move and grow with it.
    void FitCalendar();

    QAbstractItemView* dayGrid_ = nullptr;  // inside Calendar
    QTimer* clock_ = nullptr;
    bool following_ = true;
    bool showingNow_ = false;

  public slots:
    void FormCreate();
    void OKBtnClick();
    void CancelBtnClick();
};

extern TdlgTime* dlgTime;
