#include "main_form.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QTimeEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>

#include "ksl7.h"
#include "panel_lines.h"
#include "port_access.h"
#include "time_dialog.h"
#include "whole_packet.h"

bool PortOpen = false;
bool Polling = false;
int PortIndex = 0;
int LastResult = 0;
char TextBuf[256] = "";

TForm1* Form1 = nullptr;

namespace {

void StandardBeep() {
    QApplication::beep();
}
void ExitNow(int status) {
    std::_Exit(status);
}

constexpr int kPanelWidths[5] = {100, 100, 100, 170, 50};
constexpr QSize kFormSize(586, 179);
constexpr int kStatusBarTop = 160;
constexpr int kCallbackPauseBeforeRearmMs = 250;
constexpr int kCallbackPauseAfterRearmMs = 500;

// Texts from the library and barcode data are single bytes; Latin-1 keeps every byte visible.
QString FromBytes(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Formatted(const char* pattern, int value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Packet i read whole: its length asked first; where the library cannot tell, the classic
// capacity, and a copy that fills it counts as cut.
wholepacket::WholePacket ReadPacket(int index) {
    return wholepacket::ReadWholePacket(index, panel::kPacketCapacity);
}

// The docked scanner's Device ID; empty when it cannot be read.
panel::Bytes ReadDeviceId() {
    unsigned char id[panel::kDeviceIdCapacity] = {};
    const int r = ksl7GetDeviceId(id, panel::kDeviceIdCapacity);
    if (r < 1) return {};
    return panel::Bytes(id, id + std::min(r, panel::kDeviceIdCapacity));
}

// The count packets of the last ksl7ReadData, each read whole (nullopt: it could not be).
std::vector<std::optional<panel::Bytes>> ReadHeldPackets(int count) {
    std::vector<std::optional<panel::Bytes>> held;
    for (int i = 0; i < count; ++i) {
        wholepacket::WholePacket read = ReadPacket(i);
        if (read.result > 0 && !read.cut) {
            held.emplace_back(std::move(read.bytes));
        } else {
            held.emplace_back(std::nullopt);
        }
    }
    return held;
}

// The scanner's modes, asked after each read that returned packets: a stamp is taken only in
// RTC mode 1 and text only in ASCII mode 1. A mode that cannot be read is neither, so no byte
// is ever taken for a stamp or a text that may not be one.
struct Modes {
    int ascii = 0;
    int rtc = 0;
};
Modes ReadModes() {
    Modes modes;
    modes.ascii = ksl7GetASCIIMode();
    modes.rtc = ksl7GetRTCMode();
    return modes;
}

// One packet read, decoded by the modes with the library's stamp text and code type name, as
// scanlist decodes it; the record also names the port and the scanner's Device ID.
struct Decoded {
    barcode::Layout layout;
    std::string codeName;
    std::string stampText;
};
Decoded DecodeRead(int index, const wholepacket::WholePacket& read, Modes modes,
                   const panel::Bytes& deviceId, const std::string& port) {
    Decoded d;
    d.layout = barcode::Decode(index, read.bytes, read.cut, modes.ascii, modes.rtc);
    barcode::Record& r = d.layout.record;
    if (d.layout.stamped) {
        char text[panel::kStampTextCapacity] = {};
        const int s =
            ksl7TimeStamp2Str(r.bytes.data() + r.bytes.size() - 4, text, panel::kStampTextCapacity);
        text[sizeof text - 1] = '\0';  // a library that forgets the zero must not make us read on
        d.stampText = text;
        if (s >= 0) r.stamp = barcode::IsoStamp(text);
    }
    if (r.code) {
        char name[panel::kCodeNameCapacity] = {};
        const int c = ksl7GetCodeType(std::min(*r.code, panel::kHighestCodeType), name,
                                      panel::kCodeNameCapacity);
        name[sizeof name - 1] = '\0';
        d.codeName = name;
        if (c >= 0) r.codeName = name;
    }
    r.port = port;
    if (!deviceId.empty()) r.deviceId = deviceId;
    return d;
}

// Yes or No, No the default (Enter, Esc and the title bar's close all answer No).
bool AskBeforeErasing(QWidget* parent, const std::string& question) {
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kAppTitle),
                    QString::fromLatin1(question), QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName("ClearQuestion");
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// An exception inside a handler is shown in the standard error box; the event loop goes on.
template <typename Handler>
void Guarded(Handler handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QString::fromLatin1(kAppTitle), e.what());
    } catch (...) {
        QMessageBox::critical(nullptr, QString::fromLatin1(kAppTitle),
                              QStringLiteral("Unknown exception"));
    }
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int left, int top,
                        int width) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, top, width, 25);
    return button;
}

}  // namespace

void (*SystemBeep)() = StandardBeep;
void (*EndProcess)(int status) = ExitNow;
QString (*AskSaveFileName)(QWidget* parent, const QString& caption, const QString& filter) =
    [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
    };

void NameApplication() {
    QApplication::setApplicationName(QStringLiteral("scanpanel"));
}

void ResetProgramState() {
    PortOpen = false;
    Polling = false;
    PortIndex = 0;
    LastResult = 0;
    TextBuf[0] = '\0';
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName("Form1");
    setWindowTitle(QString::fromLatin1(kAppTitle));
    // The design font is seldom installed off Windows; prefer faces of about its width so
    // captions keep to their controls' sizes.
    QFont::insertSubstitutions(
        QStringLiteral("MS Sans Serif"),
        {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
         QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans Condensed")});
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    designTextHeight_ = QFontMetrics(font).height() + 2;  // within a panel's frame
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);
    setFixedSize(kFormSize);

    Label1 = new QLabel(QStringLiteral("Comm Port"), this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(40, 8, 51, 13);
    // Labels size themselves to their caption, so a wider substitute face is not cut off.
    Label1->resize(std::max(51, Label1->sizeHint().width()), 13);

    cbPortID = new QComboBox(this);
    cbPortID->setObjectName("cbPortID");
    cbPortID->setGeometry(32, 24, 81, 21);
    cbPortID->setEditable(true);
    cbPortID->setInsertPolicy(QComboBox::NoInsert);
    cbPortID->setCompleter(nullptr);  // a typed text stays what was typed
    for (int n = 1; n <= 16; ++n) cbPortID->addItem(QStringLiteral("COM%1").arg(n));

    btnGetTime = MakeButton(this, "btnGetTime", "Get Time", 32, 56, 81);
    btnSetTime = MakeButton(this, "btnSetTime", "Set Time", 32, 88, 81);
    btnAuto = MakeButton(this, "btnAuto", "Auto Read", 32, 120, 81);
    btnOpen = MakeButton(this, "btnOpen", "Open", 128, 24, 75);
    btnUpload = MakeButton(this, "btnUpload", "Upload", 128, 56, 75);
    btnClear = MakeButton(this, "btnClear", "Clear", 128, 88, 75);
    btnExit = MakeButton(this, "btnExit", "Exit", 128, 120, 75);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(216, 24, 345, 121);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setTabChangesFocus(true);
    Memo1->setPlainText(QStringLiteral("Memo1"));  // the design-time text FormCreate clears

    sBar1 = new QStatusBar(this);
    sBar1->setObjectName("sBar1");
    sBar1->setGeometry(0, kStatusBarTop, kFormSize.width(), kFormSize.height() - kStatusBarTop);
    sBar1->setSizeGripEnabled(false);
    for (int i = 0; i < 5; ++i) {
        auto* panel = new QLabel(sBar1);
        panel->setFixedWidth(kPanelWidths[i]);  // FitPanels widens it for a longer text
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        sBar1->addWidget(panel);
        sBarPanels[i] = panel;
    }
    // What the bar adds to its panels' widths (its margins and the gaps between them), while
    // its layout still holds the design's widths.
    if (QLayout* bar = sBar1->layout()) {
        panelOverhead_ = bar->totalSizeHint().width();
        for (int width : kPanelWidths) panelOverhead_ -= width;
    }

    setTabOrder(Memo1, btnOpen);
    setTabOrder(btnOpen, btnClear);
    setTabOrder(btnClear, btnUpload);
    setTabOrder(btnUpload, btnExit);
    setTabOrder(btnExit, cbPortID);
    setTabOrder(cbPortID, btnGetTime);
    setTabOrder(btnGetTime, btnSetTime);
    setTabOrder(btnSetTime, btnAuto);

    auto wire = [this](QPushButton* button, void (TForm1::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    };
    wire(btnOpen, &TForm1::btnOpenClick);
    wire(btnUpload, &TForm1::btnUploadClick);
    wire(btnClear, &TForm1::btnClearClick);
    wire(btnExit, &TForm1::btnExitClick);
    wire(btnGetTime, &TForm1::btnGetTimeClick);
    wire(btnSetTime, &TForm1::btnSetTimeClick);
    wire(btnAuto, &TForm1::btnAutoClick);
    // Only the operator's choices and typing count as changes, never the program's own selection.
    auto change = [this] { Guarded([this] { cbPortIDChange(); }); };
    connect(cbPortID, &QComboBox::activated, this, change);
    connect(cbPortID->lineEdit(), &QLineEdit::textEdited, this, change);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
    Timer1->start();

    actSaveLog = new QAction(QStringLiteral("Save log…"), this);
    actSaveLog->setObjectName("actSaveLog");
    actSaveLog->setShortcut(QKeySequence::Save);
    actSaveLog->setShortcutContext(Qt::WindowShortcut);
    addAction(actSaveLog);  // Ctrl+S anywhere in the window
    actSaveBarcodes = new QAction(QStringLiteral("Save barcodes…"), this);
    actSaveBarcodes->setObjectName("actSaveBarcodes");
    connect(actSaveLog, &QAction::triggered, this,
            [this] { Guarded([this] { actSaveLogExecute(); }); });
    connect(actSaveBarcodes, &QAction::triggered, this,
            [this] { Guarded([this] { actSaveBarcodesExecute(); }); });
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = LogContextMenu();
        menu->exec(Memo1->viewport()->mapToGlobal(at));
        delete menu;
    });

    if (const QScreen* shown = screen()) {
        move(shown->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    FormCreate();
}

void TForm1::Log(const std::string& text) {
    // The first line takes the empty document's only block; every later one adds a block.
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    if (logged_ > 0 || !Memo1->document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(FromBytes(text));
    ++logged_;
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TForm1::LogResult(const std::string& text) {
    // TextBuf keeps what fits of the line; the log gets it whole, however long the barcode.
    std::snprintf(TextBuf, sizeof TextBuf, "%s", text.c_str());
    Log(text);
}

QMenu* TForm1::LogContextMenu() {
    QMenu* menu = Memo1->createStandardContextMenu();
    menu->addSeparator();
    menu->addAction(actSaveLog);
    menu->addAction(actSaveBarcodes);
    return menu;
}

void TForm1::KeepBarcode(barcode::Record record) {
    barcodes_.push_back(std::move(record));
}

void TForm1::SaveText(const QString& caption, const QString& filter, const std::string& text,
                      const char* what, bool systemLineEnds) {
    const QString path = AskSaveFileName(this, caption, filter);
    if (path.isEmpty()) return;
    // Written aside and renamed at the end: a failed save leaves an earlier file whole.
    QSaveFile file(path);
    const QIODevice::OpenMode mode =
        systemLineEnds ? QIODevice::WriteOnly | QIODevice::Text : QIODevice::WriteOnly;
    const bool saved = file.open(mode) &&
                       file.write(text.data(), static_cast<qint64>(text.size())) ==
                           static_cast<qint64>(text.size()) &&
                       file.commit();
    // The log holds single-byte text (Latin-1), as every other line does.
    const std::string native = QDir::toNativeSeparators(path).toLatin1().toStdString();
    if (saved) {
        Log("Saved " + std::string(what) + " to " + native);
    } else {
        Log("Cannot save " + std::string(what) + " to " + native + ": " +
            file.errorString().toLatin1().toStdString());
    }
}

void TForm1::actSaveLogExecute() {
    std::string text;
    for (const QString& line : LogLines()) text += line.toUtf8().toStdString() + "\n";
    // A text file of the system's kind (CR LF on Windows).
    SaveText(QStringLiteral("Save log"), QStringLiteral("Text files (*.txt);;All files (*)"), text,
             "log", true);
}

void TForm1::actSaveBarcodesExecute() {
    SaveText(QStringLiteral("Save barcodes"), QStringLiteral("CSV files (*.csv);;All files (*)"),
             panel::BarcodesCsv(barcodes_), "barcodes", false);  // CSV ends lines in CR LF
}

void TForm1::LogResult(const std::string& text, int result) {
    LogResult(text);
    if (result < 0) Log(panel::ReasonLine(result));
}

QStringList TForm1::LogLines() const {
    const QTextDocument* document = Memo1->document();
    QStringList lines;
    if (logged_ == 0 && document->isEmpty()) return lines;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        lines << block.text();
    }
    return lines;
}

void TForm1::SetPanel(int index, const QString& text) {
    sBarPanels[index]->setText(text);
    FitPanels();
}

void TForm1::FitPanels() {
    if (sBarPanels.back() == nullptr) return;  // still being built
    for (std::size_t i = 0; i < sBarPanels.size(); ++i) {
        sBarPanels[i]->setFixedWidth(std::max(kPanelWidths[i], sBarPanels[i]->sizeHint().width()));
    }
    // The design's size at least; only what the panels ask for beyond it is added: their
    // widths, and the height by which a line of their text outgrows the design font's.
    int textHeight = 0;
    for (const QLabel* panel : sBarPanels) {
        textHeight = std::max(textHeight, panel->fontMetrics().height() + 2 * panel->frameWidth());
    }
    int panels = panelOverhead_;
    for (const QLabel* panel : sBarPanels) panels += panel->width();
    const int width = std::max(kFormSize.width(), panels);
    const int barHeight =
        kFormSize.height() - kStatusBarTop + std::max(0, textHeight - designTextHeight_);
    sBar1->setGeometry(0, kStatusBarTop, width, barHeight);
    setFixedSize(width, kStatusBarTop + barHeight);
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) FitPanels();
}

QString TForm1::PanelText(int index) const {
    return sBarPanels[index]->text();
}

QString TForm1::EntryText(int position) const {
    return position >= 0 && position < cbPortID->count() ? cbPortID->itemText(position) : QString();
}

void TForm1::FormCreate() {
    Memo1->clear();
    logged_ = 0;
    cbPortID->setCurrentIndex(0);

    char version[panel::kDllVersionCapacity] = "XXX";
    if (ksl7GetDllVersion(version, panel::kDllVersionCapacity) >= 0) {
        version[sizeof version - 1] = '\0';
        SetPanel(0, QStringLiteral("DLL Ver: ") + QString::fromLatin1(version));
    }
    SetPanel(2, QStringLiteral("No Open Port"));
    SetPanel(3, QString::fromLatin1(panel::ModeTextsFor(false).panel));
}

void TForm1::cbPortIDChange() {
    PortIndex =
        cbPortID->findText(cbPortID->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    Log(EntryText(PortIndex).toStdString());
}

void TForm1::btnOpenClick() {
    ShownWhole.Forget();  // whatever was read came through the port held before
    const int r = ksl7Init(PortIndex);
    LastResult = r;
    const QString entry = EntryText(PortIndex);
    if (r == 0) {
        PortOpen = true;
        openPort_ = entry.toStdString();
        Log((entry + QStringLiteral(" Opened")).toStdString());
        SetPanel(2, entry + QStringLiteral(" Open"));
    } else {
        PortOpen = false;
        Log((QStringLiteral("Attempt to open ") + entry + QStringLiteral(" Failed")).toStdString());
        // Whoever holds the port says more than any code; the system is asked, as for rights.
        char holder[64];
        if (!com_HolderName(PortIndex + 1, holder, sizeof holder)) holder[0] = '\0';
        Log(panel::ReasonLine(r, holder));
        // A lack of rights on the device gets a line of its own, with what to change.
        char hint[640];
        if (com_PermissionHint(PortIndex + 1, hint, sizeof hint)) Log(hint);
        SetPanel(2, QStringLiteral("No Open Port"));
    }
}

void TForm1::btnUploadClick() {
    if (!PortOpen) {
        Log("Cannot Upload - No Open Port");
        return;
    }
    Log("Attempting UpLoad");
    const int count = ksl7ReadData();
    LastResult = count;
    LogResult(Formatted("Upload Response %d", count), count);
    if (count < 0) return;

    unsigned char id[panel::kDeviceIdCapacity] = {};
    LastResult = ksl7GetDeviceId(id, panel::kDeviceIdCapacity);
    LogResult(panel::DeviceIdLine(id, LastResult));
    const panel::Bytes deviceId =
        LastResult < 1 ? panel::Bytes()
                       : panel::Bytes(id, id + std::min(LastResult, panel::kDeviceIdCapacity));
    LastResult = ksl7GetProtocol();
    LogResult(panel::ProtocolLine(LastResult));
    LastResult = ksl7GetSystemStatus();
    LogResult(panel::SystemStatusLine(LastResult));
    char swVersion[panel::kSwVersionCapacity] = {};
    LastResult = ksl7GetSwVersion(swVersion, panel::kSwVersionCapacity);
    LogResult(panel::SwVersionLine(swVersion, LastResult));

    // Each packet as the scanner's modes lay it out; one too short for them is shown whole.
    const Modes modes = count > 0 ? ReadModes() : Modes{};
    std::vector<panel::Bytes> shownWhole;
    for (int i = 0; i < count; ++i) {
        wholepacket::WholePacket read = ReadPacket(i);
        LastResult = read.result;
        if (read.result <= 0) continue;  // nothing read, nothing to show
        Decoded d =
            DecodeRead(static_cast<int>(barcodes_.size()) + 1, read, modes, deviceId, openPort_);
        LogResult(panel::UploadLine(d.layout, modes.rtc, d.codeName, d.stampText));
        if (!read.cut) shownWhole.push_back(d.layout.record.bytes);
        KeepBarcode(std::move(d.layout.record));
    }
    ShownWhole.Keep(deviceId, shownWhole);
}

void TForm1::btnClearClick() {
    if (!PortOpen) {
        Log("Cannot Clear - No Open Port");
        return;
    }
    // Clear is the one action that destroys data: barcodes the window has not shown whole are
    // erased only on the operator's word. What the scanner holds is compared byte for byte with
    // what was shown, with its Device ID, since another scanner may have been docked since; the
    // count is only asked, not logged.
    const int count = ksl7ReadData();
    if (panel::NoScanner(count)) {
        // Nothing to erase and nothing to ask: the log says why, as Upload's does.
        LastResult = count;
        LogResult(Formatted("Clear Response %d", count), count);
        return;
    }
    int notShown = count;
    if (count > 0 && !ShownWhole.Empty()) {
        const panel::Bytes deviceId = ReadDeviceId();
        notShown = ShownWhole.NotShown(deviceId, ReadHeldPackets(count));
    }
    const auto question = panel::ClearQuestion(count, notShown);
    if (question && !AskBeforeErasing(this, *question)) {
        Log(panel::kClearCancelledLine);
        return;
    }
    Log("Attempting Clear Cmd");
    LastResult = ksl7ClearData();
    LogResult(Formatted("Clear Response %d", LastResult), LastResult);
    if (LastResult >= 0) ShownWhole.Forget();
}

void TForm1::btnExitClick() {
    EndProcess(0);
}

void TForm1::btnGetTimeClick() {
    if (!PortOpen) {
        Log("Cannot Get Data - No Open Port");
        return;
    }
    panel::Clock clock{};
    LastResult = ksl7GetTime(clock.data());
    ksl7EndExchange();
    // A clock is shown only when it was read; a failure shows the result and why instead.
    if (LastResult < 0) {
        LogResult(Formatted("Get Time Response %d", LastResult), LastResult);
        return;
    }
    LogResult(panel::ClockLine(clock));
}

void TForm1::btnSetTimeClick() {
    if (!PortOpen) {
        Log("Error - No Open Port");
        return;
    }
    // The clock is set to what the dialog shows: it proposes the time of this opening.
    dlgTime->ProposeNow();
    if (dlgTime->exec() != kModalOk) {
        SystemBeep();
        return;
    }
    // "ss nn hh" and "dd mm yy": two digits each for seconds, minutes, 24-hour hours and
    // day, month, year of the century.
    const QString timeText = dlgTime->pckTime->time().toString(QStringLiteral("ss mm HH"));
    const QString dateText = dlgTime->Calendar->selectedDate().toString(QStringLiteral("dd MM yy"));
    auto clock = panel::ClockFromTexts(timeText.toStdString(), dateText.toStdString());
    if (!clock) {
        SystemBeep();
        return;
    }
    LastResult = ksl7SetTime(clock->data());
    LogResult(Formatted("Set Time Response %d", LastResult), LastResult);
    ksl7EndExchange();
}

void TForm1::btnAutoClick() {
    if (!PortOpen) {
        Log("Error - No Open Port");
        return;
    }
    // The mode switches whatever the library answers; the result is only shown.
    const panel::ModeTexts next = panel::ModeTextsFor(!Polling);
    if (Polling) {
        const int r = ksl7StopPolling();
        LogResult(Formatted("Stop Polling Response %d", r), r);
        SetPanel(3, QString::fromLatin1(next.panel));
        btnAuto->setText(QString::fromLatin1(next.caption));
    } else {
        const int r = ksl7StartPolling(PollCallback);
        LogResult(Formatted("Start Polling Response %d", r), r);
        SetPanel(3, QString::fromLatin1(next.panel));
        btnAuto->setText(QString::fromLatin1(next.caption));
        ksl7Rearm();
    }
    Polling = !Polling;
}

void TForm1::Timer1Timer() {
    const int cts = PortOpen ? ksl7GetCTS() : -1;
    SetPanel(1, QString::fromLatin1(panel::CtsText(PortOpen, cts)));
}

int KSL7_CALL PollCallback() {
    if (Form1 == nullptr) return 0;  // no window to read into
    Form1->Log("CallBack! Attempting UpLoad...");
    const int n = ksl7ReadData();
    Form1->LogResult(Formatted("Upload Response %d", n), n);
    // Nothing is erased after a failed read, and the library calls back only at the next
    // docking: the operator has to know that.
    if (n < 0) Form1->Log(panel::kRedockLine);
    if (n <= 0) return 0;
    const panel::Bytes deviceId = ReadDeviceId();
    const Modes modes = ReadModes();
    int notWhole = 0;
    std::vector<panel::Bytes> readWhole;
    for (int i = 0; i < n; ++i) {
        wholepacket::WholePacket read = ReadPacket(i);
        if (read.result <= 0 || read.cut) {
            ++notWhole;
        } else {
            readWhole.push_back(read.bytes);
        }
        if (read.result > 0) {
            // The line shows the raw bytes; the record is decoded as Upload's, for the save.
            Form1->Log(panel::RcvdLine(read.bytes, read.cut));
            Decoded d = DecodeRead(static_cast<int>(Form1->Barcodes().size()) + 1, read, modes,
                                   deviceId, Form1->OpenPortName());
            Form1->KeepBarcode(std::move(d.layout.record));
        }
    }
    Form1->ShownWhole.Keep(deviceId, readWhole);
    panel::ShownBarcodes thisDocking;
    thisDocking.Keep(deviceId, readWhole);
    QThread::msleep(kCallbackPauseBeforeRearmMs);
    ksl7Rearm();
    QThread::msleep(kCallbackPauseAfterRearmMs);
    // Erasing is only safe for barcodes that were shown whole; the rest stay on the scanner for
    // a later upload. The scanner may have been swapped during the pauses, so what the cradle
    // holds now is read again and must be what this docking read.
    if (notWhole > 0) {
        Form1->LogResult(panel::NotClearedLine(notWhole, n));
        Form1->Log(panel::kRedockLine);
        ksl7EndExchange();
        return 0;
    }
    const int again = ksl7ReadData();
    if (again < 0) {
        Form1->LogResult(panel::kNotReadAgainLine);
        Form1->Log(panel::ReasonLine(again));
        Form1->Log(panel::kRedockLine);
        ksl7EndExchange();
        return 0;
    }
    const panel::Bytes deviceIdNow = ReadDeviceId();
    const int notRead = thisDocking.NotShown(deviceIdNow, ReadHeldPackets(again));
    if (notRead > 0) {
        Form1->LogResult(panel::NotTheReadLine(notRead, again));
        Form1->Log(panel::kRedockLine);
    } else {
        Form1->Log("Attempting Clear");
        const int c = ksl7ClearData();
        Form1->LogResult(Formatted("Clear Response %d", c), c);
        if (c >= 0) Form1->ShownWhole.Forget();
    }
    ksl7EndExchange();
    return 0;
}
