/*
 * A modal dialog for choosing a date and a time that proposes the current moment and keeps its
 * fields following the clock until the user edits one. ProposeNow sets following_, and ShowNow
 * writes the clock into the calendar and the time field with showingNow_ raised, so the change
 * signals it causes are not taken as the user's. Any other change reaches UserChanged, which stops
 * following for good. The clock_ timer runs only while the dialog is shown and following, and an
 * OK refreshes the fields once more so the chosen time is current. FitCalendar enlarges the fixed
 * design layout when the calendar needs more room, also after a font change.
 */
#include "time_dialog.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QDateTime>
#include <QFrame>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimeEdit>
#include <QTimer>
#include <algorithm>

TdlgTime* dlgTime = nullptr;

namespace {

// The design's sizes, the least each part takes.
constexpr QSize kCalendarSize(191, 154);
constexpr QSize kDialogSize(229, 271);
// How often the fields follow the clock: often enough that the seconds shown never lag by one.
constexpr int kFollowMs = 100;

}  // namespace

// No minimise or maximise hints are given, so the title bar offers only the system menu and close.
TdlgTime::TdlgTime(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName("dlgTime");
    setWindowTitle(QStringLiteral("Set ZevIve Time"));
    // The background takes the palette's button colour; setAutoFillBackground makes the dialog
    // actually paint it.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);
    setFixedSize(kDialogSize);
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
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setGeometry(117, 232, 75, 25);
    // Enter on the focused Cancel cancels; elsewhere Enter is OK.
    CancelBtn->setAutoDefault(true);

    setTabOrder(OKBtn, CancelBtn);
    setTabOrder(CancelBtn, Calendar);
    setTabOrder(Calendar, pckTime);

    // The calendar's day grid takes Enter for itself (and drops it); catch it there.
    dayGrid_ = Calendar->findChild<QAbstractItemView*>();
    // The calendar may have no item view child, so the filter is installed only when one is found.
    if (dayGrid_ != nullptr) dayGrid_->installEventFilter(this);
    pckTime->installEventFilter(this);

    connect(OKBtn, &QPushButton::clicked, this, &TdlgTime::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TdlgTime::CancelBtnClick);
    // Any change the program did not make itself is the user's: the fields stop following.
    connect(Calendar, &QCalendarWidget::selectionChanged, this, &TdlgTime::UserChanged);
    connect(Calendar, &QCalendarWidget::currentPageChanged, this, &TdlgTime::UserChanged);
    connect(pckTime, &QTimeEdit::timeChanged, this, &TdlgTime::UserChanged);
    clock_ = new QTimer(this);
    clock_->setInterval(kFollowMs);
    connect(clock_, &QTimer::timeout, this, [this] {
        if (following_) ShowNow();
    });

    // Runs after every part exists and replaces the fixed size set earlier whenever the calendar's
    // size hint is bigger.
    FitCalendar();

    // screen() can be null, so the dialog is centred only on a screen it knows.
    if (const QScreen* shown = screen()) {
        move(shown->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    FormCreate();
}

void TdlgTime::FormCreate() {
    ProposeNow();
}

void TdlgTime::ProposeNow() {
    following_ = true;
    ShowNow();
    // A hidden dialog does not start the timer here; showEvent starts it once the dialog appears.
    if (isVisible()) clock_->start();
}

void TdlgTime::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (following_) clock_->start();  // only while shown: hidden, nothing needs to follow
}

void TdlgTime::hideEvent(QHideEvent* event) {
    clock_->stop();
    QDialog::hideEvent(event);
}

void TdlgTime::ShowNow() {
    showingNow_ = true;
    const QDateTime now = QDateTime::currentDateTime();
    // Set only on a new day: setting the same date again would turn a page the user browsed.
    if (Calendar->selectedDate() != now.date()) Calendar->setSelectedDate(now.date());
    // The timeChanged this emits reaches UserChanged, which returns early because showingNow_ is
    // still set.
    pckTime->setTime(now.time());
    showingNow_ = false;
}

void TdlgTime::UserChanged() {
    if (showingNow_) return;
    following_ = false;
    clock_->stop();
}

void TdlgTime::done(int result) {
    // Without this the accepted time could be up to one kFollowMs tick old; Cancel leaves the
    // fields as they are.
    if (result == kModalOk && following_) ShowNow();
    clock_->stop();
    QDialog::done(result);
}

void TdlgTime::FitCalendar() {
    const QSize hint = Calendar->sizeHint();
    const QSize calendar(std::max(kCalendarSize.width(), hint.width()),
                         std::max(kCalendarSize.height(), hint.height()));
    // Worked example: a hint of 210 by 160 gives wider 19 and taller 6, so the bevel becomes 228
    // by 215, the buttons move 9 right and 6 down, and the dialog becomes 248 by 277.
    const int wider = calendar.width() - kCalendarSize.width();
    const int taller = calendar.height() - kCalendarSize.height();
    Bevel1->setGeometry(8, 8, 209 + wider, 209 + taller);
    Calendar->setGeometry(QRect(QPoint(19, 21), calendar));
    pckTime->setGeometry(19, 181 + taller, 191 + wider, 21);
    OKBtn->setGeometry(37 + wider / 2, 232 + taller, 75, 25);
    CancelBtn->setGeometry(117 + wider / 2, 232 + taller, 75, 25);
    setFixedSize(kDialogSize + QSize(wider, taller));
}

void TdlgTime::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // clock_ is created only after every widget, so checking it keeps a font change during
    // construction from laying out parts that do not exist yet.
    if (event->type() == QEvent::FontChange && clock_ != nullptr) FitCalendar();
}

void TdlgTime::OKBtnClick() {
    done(kModalOk);
}

void TdlgTime::CancelBtnClick() {
    done(kModalCancel);
}

// Escape and the close button also go through done, which stops the timer.
void TdlgTime::reject() {
    done(kModalCancel);
}

bool TdlgTime::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pckTime &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::Wheel)) {
        // Before the key reaches the field: a half-typed time must not be overwritten.
        const int key =
            event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event)->key() : 0;
        // Keys that only move focus, confirm or cancel keep the fields following; a wheel event
        // gets key 0, which is not among these keys, so it counts as an edit.
        const bool moves = key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return ||
                           key == Qt::Key_Enter || key == Qt::Key_Escape;
        if (!moves) UserChanged();
    }
    if (watched == dayGrid_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Returning true consumes the key, so the grid never gets it and Enter on a day
            // accepts the dialog.
            OKBtn->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
