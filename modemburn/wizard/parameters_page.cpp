/*
 * Collects the run's parameters on the wizard's first page: an image path, a set of ports and a
 * line rate. Each activation refills the rate box and the port list from the application's port
 * entries, tagging each line with its entry's address. Next copies the controls into fields and
 * refuses an empty or oversized selection. It then loads and checks the whole image, stores it in
 * the application, gives each chosen entry the rate and destroys every entry not chosen. Browse
 * only rewrites the path field.
 */
#include "parameters_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <set>
#include <utility>

#include "ui_hooks.h"
#include "update_app.h"

namespace {

// The rates offered, in list order; the combo item at index i carries kRates[i] as its data, so
// index 3 means 57600.
constexpr int kRates[] = {9600, 19200, 38400, 57600, 115200};

}  // namespace

CPage0::CPage0(CWizard& sheet, CUpdateApp& app) : CWizardPage(sheet, app) {
    AddPicture();
    AddLabel(QStringLiteral("To update firmware, complete the following:"), 211, 1, 144, 9);
    AddLabel(QStringLiteral("1.  Specify the .hex file to program."), 217, 11, 138, 9);
    AddLabel(QStringLiteral("2.  Select the COM Port(s) to update."), 217, 21, 138, 9);
    AddLabel(QStringLiteral("3.  Select the baud rate for the update."), 217, 31, 138, 9);
    QLabel* hexLabel = AddLabel(QStringLiteral("&Hex File:"), 211, 42, 28, 8);

    pathEdit_ = new QLineEdit(this);
    Place(pathEdit_, 211, 52, 136, 14);
    hexLabel->setBuddy(pathEdit_);

    browseButton_ = new QPushButton(QStringLiteral("&Browse..."), this);
    Place(browseButton_, 311, 69, 37, 14);
    // Enter on the focused button browses; elsewhere on the page it still presses Next.
    browseButton_->setAutoDefault(true);
    connect(browseButton_, &QPushButton::clicked, this, [this] { OnBrowse(); });

    bootCodeCheck_ = new QCheckBox(QStringLiteral("B&oot Code"), this);
    Place(bootCodeCheck_, 211, 70, 49, 10);
    // Hidden, yet UpdateData still reads it, so the boot-code flag taken at Next follows
    // bootCodeState_, which starts at 0.
    bootCodeCheck_->hide();

    QLabel* portLabel = AddLabel(QStringLiteral("&COM Port:"), 211, 90, 34, 8);
    portList_ = new QListWidget(this);
    portList_->setSelectionMode(QAbstractItemView::MultiSelection);  // a click toggles a line
    portList_->setSortingEnabled(false);
    portList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Place(portList_, 211, 100, 66, 34);
    portLabel->setBuddy(portList_);

    QLabel* rateLabel = AddLabel(QStringLiteral("Baud &Rate:"), 285, 90, 37, 8);
    rateBox_ = new QComboBox(this);
    rateBox_->setEditable(false);
    // Five visible items match the five rates, so the open list shows them all.
    rateBox_->setMaxVisibleItems(5);
    // The template's height includes the drop-down list; the closed box is one line high.
    Place(rateBox_, 285, 100, 63, 12);
    rateLabel->setBuddy(rateBox_);
}

void CPage0::UpdateData(bool save) {
    if (save) {
        path_ = pathEdit_->text();
        bootCodeState_ = bootCodeCheck_->isChecked() ? 1 : 0;
        rate_ = rateBox_->currentIndex();
    } else {
        pathEdit_->setText(path_);
        bootCodeCheck_->setChecked(bootCodeState_ != 0);
        rateBox_->setCurrentIndex(rate_);
    }
}

void CPage0::OnSetActive() {
    // Fields go to controls only on the first activation; after that the edit keeps whatever path
    // it holds.
    if (!initialised_) {
        UpdateData(false);
        initialised_ = true;
    }
    sheet_.PostWizardButtons(PSWIZB_NEXT);

    // The rate box and port list are rebuilt on every activation, so an earlier rate choice and
    // port selection are not kept; the rate comes back to 115200, index 4.
    rateBox_->clear();
    for (int rate : kRates) rateBox_->addItem(QString::number(rate), rate);
    rateBox_->setCurrentIndex(rateBox_->findText(QStringLiteral("115200")));

    portList_->clear();
    for (const auto& entry : app_.portEntries) {
        auto* line = new QListWidgetItem(QString::fromStdString(entry->DisplayName()), portList_);
        // Next matches selected lines back to app_.portEntries by this stored address rather than
        // by row or name.
        line->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(entry.get())));
    }
}

bool CPage0::OnWizardNext() {
    UpdateData(true);
    if (portList_->selectedItems().isEmpty()) {
        wiz_MessageBox(this,
                       QStringLiteral("ERROR: You must select at least one communications port."));
        return false;
    }
    // More ports than can run at once: say so and let the user choose, rather than updating
    // some and dropping the rest.
    if (const int selected = static_cast<int>(portList_->selectedItems().size());
        selected > kMaxSelectedPorts) {
        // For example, with 41 lines selected the message reads that only 40 can be updated and 41
        // are selected, and the page stays.
        wiz_MessageBox(this, QStringLiteral("ERROR: Only %1 ports can be updated at once.\n\t"
                                            "%2 are selected; please select fewer.")
                                 .arg(kMaxSelectedPorts)
                                 .arg(selected));
        return false;
    }
    if (path_.isEmpty()) {
        wiz_MessageBox(this, QStringLiteral("ERROR: You must specify a .hex file."));
        return false;
    }
    // The run's one copy of the image: read and checked whole here, so a bad image is refused
    // before any port is touched, and what the devices get is what was checked.
    const std::string path = QFile::encodeName(path_).toStdString();
    ImageCopyPtr image = ImageCopy::load(path);
    // A failed load is either no memory or anything else, shown as unable to open; no port entry
    // has been changed yet.
    if (image->loadResult() != IMAGE_LOADED) {
        wiz_MessageBox(
            this,
            image->loadResult() == IMAGE_NO_MEMORY
                ? QStringLiteral("ERROR: Not enough memory to hold %1.").arg(path_)
                : QStringLiteral("ERROR: Unable to open %1.\n\tPlease specify again.").arg(path_));
        return false;
    }
    if (!image->usable()) {
        // Scratch space handed with its size to upd_FormatCheck, whose returned text says what the
        // check found.
        char reason[120];
        wiz_MessageBox(this, QStringLiteral("ERROR: %1 is not a valid .hex file:\n\t%2.\n\t"
                                            "Please specify again.")
                                 .arg(path_, QString::fromUtf8(upd_FormatCheck(
                                                 image->check(), reason, sizeof reason))));
        return false;
    }
    app_.cmdInfo.bootCode = bootCodeState_;
    const int index = rate_;
    // Here rate_ turns from an index into a rate: index 3 gives 57600 from the item data, and -1
    // (nothing current) gives kDefaultRate.
    rate_ = index >= 0 ? rateBox_->itemData(index).toInt() : kDefaultRate;
    // The checked image moves into the application with its path; the progress page hands the
    // first entry's path to every job.
    app_.hexFiles.push_back(std::make_unique<HexFileEntry>(HexFileEntry{path, std::move(image)}));

    // The selected lines (at most kMaxSelectedPorts, checked above).
    std::set<quintptr> chosen;
    for (int row = 0; row < portList_->count(); ++row) {
        const QListWidgetItem* line = portList_->item(row);
        if (line->isSelected()) chosen.insert(line->data(Qt::UserRole).value<quintptr>());
    }
    auto& entries = app_.portEntries;
    for (auto& entry : entries) {
        if (chosen.count(reinterpret_cast<quintptr>(entry.get())) != 0) {
            entry->job.baudRate = rate_;
        } else {
            // Resetting leaves a null slot, so the loop's iteration stays valid; the erase below
            // removes all of them at once.
            entry.reset();
        }
    }
    entries.erase(std::remove(entries.begin(), entries.end(), nullptr), entries.end());
    // Reached only when no stored address matched any entry; the run cannot go on, so Cancel is
    // locked and only Finish is offered.
    if (!entries.empty()) return true;

    std::string text;
    app_.wizardError.SetError(WizardError::kNoDevicesSelected, &text);
    wiz_MessageBox(this, QString::fromStdString(text));
    sheet_.LockCancel();
    sheet_.PostWizardButtons(PSWIZB_FINISH);
    return false;
}

void CPage0::OnBrowse() {
    const std::optional<QString> chosen = wiz_OpenHexFileDialog(this);
    if (!chosen) return;
    // Saving first keeps the current rate index and check state, which the refill two lines down
    // writes back unchanged.
    UpdateData(true);
    path_ = QDir::toNativeSeparators(*chosen);  // the dialog's answer has forward slashes
    UpdateData(false);
}
