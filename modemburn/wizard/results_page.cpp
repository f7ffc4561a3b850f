#include "results_page.h"

#include <QLabel>
#include <QListWidget>

#include "update_app.h"

CPage6::CPage6(CWizard& sheet, CUpdateApp& app) : CWizardPage(sheet, app) {
    AddPicture();
    summaryLabel_ = AddLabel(QString(), 226, 6, 112, 27, Qt::AlignHCenter | Qt::AlignTop);
    resultsList_ = new QListWidget(this);
    resultsList_->setSelectionMode(QAbstractItemView::MultiSelection);
    resultsList_->setSortingEnabled(false);
    Place(resultsList_, 223, 34, 113, 73);
}

void CPage6::OnSetActive() {
    sheet_.PostWizardButtons(PSWIZB_FINISH);
    resultsList_->clear();
    int successes = 0;
    int total = 0;
    for (const auto& entry : app_.portEntries) {
        resultsList_->addItem(
            QStringLiteral("%1 : %2").arg(QString::fromStdString(entry->DisplayName()),
                                          QString::fromLatin1(job_ResultText(&entry->job))));
        // The result text is the verdict; the engine's note says why (the phase, the block,
        // the holder of the port), on the line itself rather than in a widget of its own.
        if (job_Result(&entry->job) != UR_SUCCESS)
            resultsList_->item(resultsList_->count() - 1)
                ->setToolTip(QString::fromUtf8(job_FailureDetail(&entry->job)));
        if (job_Result(&entry->job) == UR_SUCCESS) ++successes;
        ++total;
    }
    summaryLabel_->setText(
        QStringLiteral("%1 of %2 updated successfully").arg(successes).arg(total));
}
