// The update wizard: a sheet of pages with Next and Finish in one place and Cancel beside them,
// in the manner of a wizard-mode property sheet. No Back: each page is shown at most once.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

class CUpdateApp;
class CPage0;
class CPage4;
class CPage6;
class QLabel;
class QPushButton;
class QStackedWidget;

// The flags a page posts to set the sheet's buttons.
enum : uint32_t {
    PSWIZB_BACK = 1,
    PSWIZB_NEXT = 2,
    PSWIZB_FINISH = 4,
    PSWIZB_DISABLEDFINISH = 8,
};

class CWizard;

// One page of the sheet, built from a dialog template 355 or 356 x 138 dialog units big.
class CWizardPage : public QWidget {
  public:
    CWizardPage(CWizard& sheet, CUpdateApp& app);

    // The page is being shown.
    virtual void OnSetActive() {}
    // Next was pressed: true to move on, false to stay.
    virtual bool OnWizardNext() { return true; }

    static QString Caption();  // "Ferrovane v1.3", the same on every page

  protected:
    // The picture at the left of every page, in its sunken frame at 1,1.
    void AddPicture();
    // A label placed at x,y with size w x h in dialog units.
    QLabel* AddLabel(const QString& text, int x, int y, int w, int h,
                     Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop);
    void Place(QWidget* control, int x, int y, int w, int h);

    CWizard& sheet_;
    CUpdateApp& app_;
};

class CWizard : public QDialog {
  public:
    // Adds the parameters page only when the command line gave no port list, then the progress
    // and results pages.
    CWizard(const QString& caption, CUpdateApp& app, QWidget* parent = nullptr);
    ~CWizard() override;

    // Hides Cancel and refuses it (button, Escape, close box) until the sheet closes.
    void LockCancel();
    bool cancelLocked() const { return cancelLocked_; }

    // Sets the buttons once the current event (a page change, say) has been handled, as a
    // posted message would.
    void PostWizardButtons(uint32_t flags);
    void SetWizardButtons(uint32_t flags);

    const QString& caption() const { return caption_; }
    CWizardPage* currentPage() const;
    CPage0* page0() const { return page0_; }  // null in command-line mode
    CPage4* page4() const { return page4_; }
    CPage6* page6() const { return page6_; }

    QPushButton* backButton() const { return back_; }
    QPushButton* nextButton() const { return next_; }
    QPushButton* finishButton() const { return finish_; }
    QPushButton* cancelButton() const { return cancel_; }

    // Presses Next or Finish as the user would; false when the button is not available.
    bool pressNext();
    bool pressFinish();

    // Every Cancel arrives here: the button, the Escape key and the close box. Cancel is
    // possible only before the updates start (see LockCancel), so no work of a page has to end.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void activate(int index);

    CUpdateApp& app_;
    QString caption_;
    CPage0* page0_ = nullptr;
    CPage4* page4_ = nullptr;
    CPage6* page6_ = nullptr;
    bool cancelLocked_ = false;
    std::vector<CWizardPage*> pages_;
    int current_ = -1;
    QStackedWidget* stack_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* finish_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
