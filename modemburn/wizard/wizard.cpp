/*
 * Builds the wizard sheet and the layout helpers its pages share. CWizard stacks the pages in a
 * fixed order and sizes the stack from the dialog-unit template, widened to fit the widest label.
 * It starts page 0 on the first show; pages then post button flags, and Next asks the current page
 * before moving on. Cancel ends in reject, which records kCancelled unless LockCancel was called.
 */
#include "wizard.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "artwork.h"
#include "dialog_units.h"
#include "parameters_page.h"
#include "progress_page.h"
#include "results_page.h"
#include "update_app.h"

CWizardPage::CWizardPage(CWizard& sheet, CUpdateApp& app) : sheet_(sheet), app_(app) {}

QString CWizardPage::Caption() {
    return QStringLiteral("Ferrovane v1.3");
}

void CWizardPage::Place(QWidget* control, int x, int y, int w, int h) {
    // Template coordinates are turned into pixels by DialogUnits for this page's font.
    control->setGeometry(DialogUnits(font()).rect(x, y, w, h));
}

QLabel* CWizardPage::AddLabel(const QString& text, int x, int y, int w, int h,
                              Qt::Alignment align) {
    auto* label = new QLabel(text, this);
    label->setAlignment(align);
    Place(label, x, y, w, h);
    // Templates are measured for their own font: a one-line label keeps its line in a wider
    // font (widening to the right) instead of breaking it into a second line it has no room for.
    const bool oneLine = h < 16;
    label->setWordWrap(!oneLine);
    if (oneLine && !(align & Qt::AlignHCenter)) {
        const int wanted = label->sizeHint().width();
        if (wanted > label->width()) label->resize(wanted, label->height());
    }
    return label;
}

void CWizardPage::AddPicture() {
    // A picture control takes the size of its bitmap, whatever the template says.
    auto* picture = new QLabel(this);
    picture->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    picture->setLineWidth(1);
    const QPixmap art = wiz_Artwork();
    picture->setPixmap(art);
    const QPoint at = DialogUnits(font()).rect(1, 1, 0, 0).topLeft();
    // The frame is one pixel on each side, hence 2 added to the bitmap's width and height; only
    // the top-left of template position 1,1 is used.
    picture->setGeometry(at.x(), at.y(), art.width() + 2, art.height() + 2);
}

CWizard::CWizard(const QString& caption, CUpdateApp& app, QWidget* parent)
    : QDialog(parent), app_(app), caption_(caption) {
    setWindowTitle(caption_);
    const DialogUnits du(font());

    stack_ = new QStackedWidget(this);
    // Without page0, index 0 is the progress page, so the sheet opens there.
    if (app_.cmdInfo.portList.empty()) {
        page0_ = new CPage0(*this, app_);
        pages_.push_back(page0_);
    }
    page4_ = new CPage4(*this, app_);
    page6_ = new CPage6(*this, app_);
    pages_.push_back(page4_);
    pages_.push_back(page6_);
    for (CWizardPage* page : pages_) stack_->addWidget(page);
    // The templates' size, widened when a label's line runs past it in this font.
    QSize area = du.size(356, 138);
    for (CWizardPage* page : pages_) {
        // childrenRect().right() + 1 is the edge just past the last pixel, and 2 dialog units are
        // kept as a margin; the template width wins when it is larger.
        area.setWidth(std::max(area.width(), page->childrenRect().right() + 1 + du.x(2)));
    }
    stack_->setFixedSize(area);

    auto makeButton = [&](const QString& text) {
        auto* button = new QPushButton(text, this);
        button->setFixedSize(du.size(50, 14));
        return button;
    };
    back_ = makeButton(QStringLiteral("< &Back"));
    next_ = makeButton(QStringLiteral("&Next >"));
    finish_ = makeButton(QStringLiteral("Finish"));
    cancel_ = makeButton(QStringLiteral("Cancel"));
    // Back and Next stay disabled until a page posts its flags.
    next_->setDefault(true);
    finish_->hide();
    back_->setEnabled(false);
    next_->setEnabled(false);

    connect(next_, &QPushButton::clicked, this, [this] { pressNext(); });
    connect(finish_, &QPushButton::clicked, this, [this] { pressFinish(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addStretch(1);
    buttons->addWidget(back_);
    buttons->addWidget(next_);
    buttons->addWidget(finish_);
    buttons->addSpacing(du.x(7));
    buttons->addWidget(cancel_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(du.x(7), du.y(7), du.x(7), du.y(7));
    layout->setSpacing(du.y(7));
    layout->addWidget(stack_);
    layout->addWidget(line);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

CWizard::~CWizard() = default;

CWizardPage* CWizard::currentPage() const {
    return current_ >= 0 ? pages_[static_cast<std::size_t>(current_)] : nullptr;
}

void CWizard::LockCancel() {
    cancel_->hide();
    cancelLocked_ = true;
}

void CWizard::PostWizardButtons(uint32_t flags) {
    // Queued, so the buttons change after the current event, for example after activate has
    // finished its page change.
    QMetaObject::invokeMethod(
        this, [this, flags] { SetWizardButtons(flags); }, Qt::QueuedConnection);
}

void CWizard::SetWizardButtons(uint32_t flags) {
    back_->setEnabled((flags & PSWIZB_BACK) != 0);
    // Next and Finish share one place: Finish takes it when either Finish flag is given.
    const bool finish = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    next_->setVisible(!finish);
    finish_->setVisible(finish);
    next_->setEnabled(!finish && (flags & PSWIZB_NEXT) != 0);
    finish_->setEnabled((flags & PSWIZB_FINISH) != 0);
    (finish ? finish_ : next_)->setDefault(true);
}

bool CWizard::pressNext() {
    if (!next_->isVisible() || !next_->isEnabled()) return false;
    CWizardPage* page = currentPage();
    // The last page has no page after it. Returns true even when the page refuses, since the press
    // itself happened.
    if (page == nullptr || current_ + 1 >= static_cast<int>(pages_.size())) return false;
    if (page->OnWizardNext()) activate(current_ + 1);
    return true;
}

bool CWizard::pressFinish() {
    if (!finish_->isVisible() || !finish_->isEnabled()) return false;
    accept();
    return true;
}

void CWizard::reject() {
    if (cancelLocked_) return;  // swallowed: the updates must run to their end
    // The code is set before closing, so ExitCode reads it once exec returns.
    app_.wizardError.SetCode(WizardError::kCancelled);
    QDialog::reject();
}

void CWizard::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show activates page 0; a later show keeps the current page.
    if (current_ < 0) activate(0);
}

void CWizard::activate(int index) {
    current_ = index;
    CWizardPage* page = pages_[static_cast<std::size_t>(index)];
    stack_->setCurrentWidget(page);
    // A wizard-mode sheet shows the current page's caption in its title bar.
    setWindowTitle(CWizardPage::Caption());
    // OnSetActive runs after the page is current, so it may post button flags for itself.
    page->OnSetActive();
}
