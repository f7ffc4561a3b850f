// The parameters page: the image file, the ports and the line rate.
#pragma once

#include <QString>

#include "wizard.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;

class CPage0 : public CWizardPage {
  public:
    CPage0(CWizard& sheet, CUpdateApp& app);

    void OnSetActive() override;
    bool OnWizardNext() override;
    void OnBrowse();

    // At most this many ports are updated at once; Next refuses a larger selection.
    static constexpr int kMaxSelectedPorts = 40;

    QComboBox* rateBox() const { return rateBox_; }
    QListWidget* portList() const { return portList_; }
    QLineEdit* pathEdit() const { return pathEdit_; }
    QCheckBox* bootCodeCheck() const { return bootCodeCheck_; }
    QPushButton* browseButton() const { return browseButton_; }

  private:
    // true: controls to fields; false: fields to controls.
    void UpdateData(bool save);

    QComboBox* rateBox_;         // the line rates offered
    QListWidget* portList_;      // the ports offered, several selectable
    QLineEdit* pathEdit_;        // the image path
    QCheckBox* bootCodeCheck_;   // "Boot Code", never shown
    QPushButton* browseButton_;  // "Browse...": the file-open dialog
    QString path_;
    int bootCodeState_ = 0;
    int rate_ = -1;  // selection index while shown; the chosen rate once Next is accepted
    bool initialised_ = false;
};
