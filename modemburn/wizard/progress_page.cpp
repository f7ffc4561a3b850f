/*
 * Drives the progress page: showing it starts one job per port entry and a one-second timer. Each
 * tick snapshots every job, follows the slowest running one on the bar and status line, and
 * enables Next once job_PickSlowest reports that none is still running. Cancel stays locked from
 * the start, so the page ends only when every job has a result.
 */
#include "progress_page.h"

#include <QLabel>
#include <QProgressBar>
#include <vector>

#include "job_pick.h"
#include "update_app.h"

CPage4::CPage4(CWizard& sheet, CUpdateApp& app) : CWizardPage(sheet, app) {
    AddPicture();
    AddLabel(QStringLiteral("Your devices are being updated."), 223, 6, 118, 11,
             Qt::AlignHCenter | Qt::AlignTop);
    progressBar_ = new QProgressBar(this);
    progressBar_->setTextVisible(false);
    Place(progressBar_, 225, 30, 112, 12);
    statusLabel_ = AddLabel(QString(), 225, 54, 112, 10, Qt::AlignHCenter | Qt::AlignTop);
    AddLabel(QStringLiteral("Termination of the program during this update may render your "
                            "devices inoperable."),
             225, 79, 112, 30, Qt::AlignHCenter | Qt::AlignTop);

    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] { OnTimer(); });
}

void CPage4::OnSetActive() {
    sheet_.PostWizardButtons(PSWIZB_DISABLEDFINISH);
    sheet_.LockCancel();
    timer_.start();
    // Starts at 100, the value job_PickSlowest gives when no running job is below 100.
    slowestPercent_ = 100;
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);

    // The jobs keep a pointer to the path; the first entry lives until the program ends. Without
    // one every job ends with "Unable to open .HEX file".
    static const char kNoImage[] = "";
    const char* hexPath = app_.hexFiles.empty() ? kNoImage : app_.hexFiles.front()->path.c_str();
    const bool bootCode = app_.cmdInfo.bootCode != 0;
    for (const auto& entry : app_.portEntries) {
        // A job that did not start counts as not running in OnTimer, so it never holds back the
        // end.
        entry->workerStarted =
            job_Start(&entry->job, hexPath, entry->defaultOptions, false, bootCode) != 0;
    }
}

void CPage4::OnTimer() {
    std::vector<JobSnapshot> snapshots;
    std::vector<JobProgressView> views;
    snapshots.reserve(app_.portEntries.size());
    views.reserve(app_.portEntries.size());
    for (const auto& entry : app_.portEntries) {
        snapshots.push_back(job_Snapshot(&entry->job));
        // views[i] and snapshots[i] both belong to portEntries[i], so the picked index reads the
        // matching status text.
        views.push_back({snapshots.back().progress,
                         entry->workerStarted && snapshots.back().result == UR_RUNNING});
    }
    const SlowestJob pick = job_PickSlowest(views.data(), views.size());
    slowestPercent_ = pick.percent;
    statusLabel_->setText(
        pick.index >= 0
            ? QString::fromLatin1(snapshots[static_cast<std::size_t>(pick.index)].statusText)
            : QString());
    // A negative percent shows as an empty bar.
    progressBar_->setValue(std::max(0, slowestPercent_));

    if (pick.allDone) {
        timer_.stop();
        statusLabel_->setText(QStringLiteral("Programming Complete"));
        progressBar_->setValue(100);
        sheet_.PostWizardButtons(PSWIZB_NEXT);
    }
}
