/*
 * Builds the clock dialog's widgets at fixed pixel positions inside a fixed-size modal window, and
 * fills the calendar and the time picker with the current date and time as construction ends. The
 * OK and Cancel buttons, and Esc or the close button through reject(), all finish through done(),
 * with kModalOk or kModalCancel as the result.
 */
#include "time_dlg.h"

#include <QCalendarWidget>
#include <QDateTime>
#include <QFrame>
#include <QPushButton>
#include <QScreen>
#include <QTimeEdit>

TdlgTime* dlgTime = nullptr;

// The flags give a title bar with a system menu and a close button only, and the fixed-size hint,
// so no minimize or maximize buttons.
TdlgTime::TdlgTime(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName("dlgTime");
    setWindowTitle(QStringLiteral("Set ZevIve Time"));
    // The window background takes the button colour, and autoFillBackground makes the dialog
    // actually paint it.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);
    setFixedSize(229, 271);
    setModal(true);

    Bevel1 = new QFrame(this);
    Bevel1->setGeometry(8, 8, 209, 209);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    Calendar = new QCalendarWidget(this);
    Calendar->setGeometry(19, 21, 191, 154);
    Calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    Calendar->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);

    pckTime = new QTimeEdit(this);
    pckTime->setGeometry(19, 181, 191, 21);
    pckTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setGeometry(37, 232, 75, 25);
    // Enter anywhere presses OK, and with autoDefault off, focus on Cancel does not make Cancel
    // the button Enter presses.
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setGeometry(117, 232, 75, 25);
    CancelBtn->setAutoDefault(false);

    setTabOrder(OKBtn, CancelBtn);
    setTabOrder(CancelBtn, Calendar);
    setTabOrder(Calendar, pckTime);

    connect(OKBtn, &QPushButton::clicked, this, &TdlgTime::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TdlgTime::CancelBtnClick);

    // screen() can be null before the window is placed, so centring on the available area is
    // skipped then.
    if (const QScreen* shown = screen()) {
        move(shown->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    // Runs last because it fills Calendar and pckTime, which must exist by now.
    FormCreate();
}

void TdlgTime::FormCreate() {
    const QDateTime now = QDateTime::currentDateTime();
    Calendar->setSelectedDate(now.date());
    pckTime->setTime(QTime(0, 0));
    pckTime->setDateTime(now);
}

void TdlgTime::OKBtnClick() {
    done(kModalOk);
}

void TdlgTime::CancelBtnClick() {
    done(kModalCancel);
}

// Esc and the title bar's close give kModalCancel rather than QDialog's own Rejected, so callers
// see one result for every way of cancelling.
void TdlgTime::reject() {
    done(kModalCancel);
}
