/*
 * Gives each test case fresh program state: the constructor resets the globals, counts beeps and
 * records the exit status instead of acting on them, loads the scripted double and creates both
 * forms behind the global pointers. The destructor nulls those pointers before the owned forms are
 * destroyed.
 */
#include "panel_fixture.h"

#include <QPushButton>

#include "ksl7_double.h"

// Walks the focus chain once around from first. Each control is listed once, when it is first
// reached, and a control never reached is left out.
QList<QWidget*> FocusOrder(QWidget* first, const QList<QWidget*>& controls) {
    QList<QWidget*> order;
    QWidget* w = first;
    do {
        for (QWidget* control : controls) {
            if ((control == w || control->isAncestorOf(w)) && !order.contains(control)) {
                order << control;
            }
        }
        w = w->nextInFocusChain();
    } while (w != first);
    return order;
}

int PanelFixture::beeps = 0;
int PanelFixture::exitStatus = -1;

PanelFixture::PanelFixture(const char* scenarioJson) {
    ResetProgramState();
    beeps = 0;
    exitStatus = -1;
    SystemBeep = [] { ++beeps; };
    EndProcess = [](int status) { exitStatus = status; };
    ksl7double_Reset();  // also forgets a callback left by an earlier case
    ksl7double_Load(scenarioJson);
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    dialog_ = std::make_unique<TdlgTime>();
    dlgTime = dialog_.get();
}

PanelFixture::~PanelFixture() {
    dlgTime = nullptr;
    Form1 = nullptr;
}

void PanelFixture::OpenThen(const char* scenarioJson) {
    // The empty scenario lets the Open click's ksl7Init succeed before the case's own script is
    // loaded.
    ksl7double_Load("{}");
    form_->btnOpen->click();
    Load(scenarioJson);
    Mark();
}

void PanelFixture::Load(const char* scenarioJson) {
    ksl7double_Load(scenarioJson);
}

void PanelFixture::Mark() {
    mark_ = form_->LogLines().size();
}

QStringList PanelFixture::NewLines() const {
    return form_->LogLines().mid(mark_);
}

QStringList PanelFixture::Calls() {
    return QString::fromLatin1(ksl7double_Calls()).split(u'\n', Qt::SkipEmptyParts);
}
