// The results page: one line per port and how many were updated.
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
    QLabel* summaryLabel_;      // "%d of %d updated successfully"
    QListWidget* resultsList_;  // "COM3 : Update successful", one line a port
};
