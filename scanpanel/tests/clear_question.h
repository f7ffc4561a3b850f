// Clear clicked in a test, with the question it may ask answered as the operator would.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include "main_form.h"

struct Asked {
    QString question;  // empty: none was asked
    bool noIsDefault = false;
};

// Clicks Clear and answers the question it may ask with answer, from within the question's own
// modal loop.
inline Asked ClickClear(TForm1& form, QMessageBox::StandardButton answer) {
    Asked asked;
    QTimer look;
    look.setSingleShot(true);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            look.start(10);  // not shown yet
            return;
        }
        asked.question = box->text();
        asked.noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
        box->button(answer)->click();
    });
    look.start(0);
    form.btnClear->click();
    look.stop();  // no question was asked
    return asked;
}
