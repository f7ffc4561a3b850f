// The progress page: starts every job when shown, then once a second follows the
// slowest job still running, and lets the user go on when every job has a result.
#pragma once

#include <QTimer>

#include "wizard.h"

class QLabel;
class QProgressBar;

class CPage4 : public CWizardPage {
  public:
    CPage4(CWizard& sheet, CUpdateApp& app);

    // Starts every job and locks Cancel: the updates run to their end.
    void OnSetActive() override;
    void OnTimer();  // one tick

    static constexpr int kTickMs = 1000;

    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* statusLabel() const { return statusLabel_; }
    int slowestPercent() const { return slowestPercent_; }
    bool ticking() const { return timer_.isActive(); }

  private:
    QProgressBar* progressBar_;  // the slowest running port's progress
    QLabel* statusLabel_;        // that port's status text
    int slowestPercent_ = 0;
    QTimer timer_;
};
