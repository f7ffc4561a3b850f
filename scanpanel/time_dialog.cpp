#include "time_dialog.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QDateTime>
#include <QFrame>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimeEdit>

TdlgTime* dlgTime = nullptr;

TdlgTime::TdlgTime(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName("dlgTime");
    setWindowTitle(QStringLiteral("Set ZevIve Time"));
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
    if (dayGrid_ != nullptr) dayGrid_->installEventFilter(this);

    connect(OKBtn, &QPushButton::clicked, this, &TdlgTime::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TdlgTime::CancelBtnClick);

    if (const QScreen* shown = screen()) {
        move(shown->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    FormCreate();
}

void TdlgTime::FormCreate() {
    ProposeNow();
}

void TdlgTime::ProposeNow() {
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

void TdlgTime::reject() {
    done(kModalCancel);
}

bool TdlgTime::eventFilter(QObject* watched, QEvent* event) {
    if (watched == dayGrid_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OKBtn->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
