// The results page (dialog 139): one line per port and how many were updated.
#pragma once

#include "wizard.h"

class QLabel;
class QListWidget;

class CPage6 : public CWizardPage {
  public:
    CPage6(CWizard& sheet, CUpdateApp& app);

    void OnSetActive() override;

    QLabel* summaryLabel() const { return summaryLabel_; }
    QListWidget* resultsList() const { return resultsList_; }

  private:
    QLabel* summaryLabel_;      // 1008
    QListWidget* resultsList_;  // 1014
};
