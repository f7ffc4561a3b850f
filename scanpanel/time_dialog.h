// The clock dialog: a date and a time of day for the scanner's clock. Created hidden at start
// and kept for the program's life; each opening proposes the date and time of that moment, so
// an Enter never sets the clock to the start-up time or to an earlier choice.
#pragma once

#include <QDialog>

class QAbstractItemView;
class QCalendarWidget;
class QFrame;
class QPushButton;
class QTimeEdit;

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

    // The calendar and the time picker to the current date and time.
    void ProposeNow();
    // Esc and the title bar's close end the dialog as Cancel does.
    void reject() override;

  protected:
    // Enter in the calendar chooses the day and closes with OK, as Enter elsewhere does.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QAbstractItemView* dayGrid_ = nullptr;  // inside Calendar

  public slots:
    void FormCreate();
    void OKBtnClick();
    void CancelBtnClick();
};

extern TdlgTime* dlgTime;
