// Main window of the scanner demo: port, upload, clear, clock buttons, automatic mode and the
// CTS monitor. Handlers only wire library calls to the plain functions of panel_lines.h.
#pragma once

#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "barcode_record.h"
#include "ksl7.h"
#include "panel_lines.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTimer;

inline constexpr const char* kAppTitle = "Quillon TQ5218 Demo";

// Names the application as start-up does. The title reaches the task bar as the main window's
// caption; no display name is set, because the platform appends one to every window title
// ("Set ZevIve Time — ..." under X11), and the clock dialog must read its caption alone.
void NameApplication();

// Program-wide state, shared by every handler of the main window and the polling callback.
extern bool PortOpen;
extern bool Polling;
extern int PortIndex;
extern int LastResult;
extern char TextBuf[256];

// Returns the program-wide state to its values at process start (for tests that build the
// window more than once in one process).
void ResetProgramState();

// The standard beep and the immediate process end, replaceable so tests can observe them.
extern void (*SystemBeep)();
extern void (*EndProcess)(int status);

// Asks for the file to save into (empty: cancelled); replaceable so tests can answer it.
extern QString (*AskSaveFileName)(QWidget* parent, const QString& caption, const QString& filter);

// Handed to ksl7StartPolling; the library calls it on the user-interface thread.
int KSL7_CALL PollCallback();

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* parent = nullptr);

    // Appends one line at the end of the log.
    void Log(const std::string& text);
    // Logs a one-line result through TextBuf.
    void LogResult(const std::string& text);
    // Logs a one-line result that ends in the library's result, then, when that result is a
    // failure (negative), the line that says why.
    void LogResult(const std::string& text, int result);
    // The log's lines, first to last (none before the first line is logged).
    QStringList LogLines() const;
    void SetPanel(int index, const QString& text);
    QString PanelText(int index) const;

    QLabel* Label1;
    QComboBox* cbPortID;
    QPushButton* btnGetTime;
    QPushButton* btnSetTime;
    QPushButton* btnAuto;
    QPushButton* btnOpen;
    QPushButton* btnUpload;
    QPushButton* btnClear;
    QPushButton* btnExit;
    QPlainTextEdit* Memo1;
    QStatusBar* sBar1;
    std::array<QLabel*, 5> sBarPanels{};
    QTimer* Timer1;
    // The save commands: Ctrl+S and the log's context menu; no buttons of their own.
    QAction* actSaveLog;
    QAction* actSaveBarcodes;
    // The log's context menu: the memo's own commands, then the save commands.
    QMenu* LogContextMenu();
    // The packets shown whole since the port was opened, by their bytes, with the Device ID of
    // the scanner they came from: Clear asks before it erases any other.
    panel::ShownBarcodes ShownWhole;
    // The barcodes the log showed in this session, first to last.
    const std::vector<barcode::Record>& Barcodes() const { return barcodes_; }
    void KeepBarcode(barcode::Record record);
    // The entry text of the port the last successful Open opened ("COM2"), for the records.
    const std::string& OpenPortName() const { return openPort_; }

  public slots:
    void FormCreate();
    void cbPortIDChange();
    void btnOpenClick();
    void btnUploadClick();
    void btnClearClick();
    void btnExitClick();
    void btnGetTimeClick();
    void btnSetTimeClick();
    void btnAutoClick();
    void Timer1Timer();
    void actSaveLogExecute();
    void actSaveBarcodesExecute();

  protected:
    // A new font: the status panels take the widths their texts now ask for.
    void changeEvent(QEvent* event) override;

  private:
    // Each status panel at least its design width and its text's size hint; the status bar, and
    // the window with it, grow when the panels need more than the design's 586 x 19.
    void FitPanels();
    QString EntryText(int position) const;
    // Writes text whole into a file the user names, and logs what became of it.
    void SaveText(const QString& caption, const QString& filter, const std::string& text,
                  const char* what, bool systemLineEnds);
    int logged_ = 0;
    std::vector<barcode::Record> barcodes_;
    std::string openPort_;
    int designTextHeight_ = 0;  // a panel's line of text in the design font, frame included
    int panelOverhead_ = 0;     // the status bar's margins and gaps around its panels
};

extern TForm1* Form1;
