// Get Time, Set Time and the clock dialog over the double.
#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QDateTime>
#include <QDir>
#include <QFrame>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <functional>

#include "panel_fixture.h"

namespace {

// Acts on the dialog once its modal loop runs; Set Time's click blocks until the dialog ends.
void WhileShown(PanelFixture& f, std::function<void(TdlgTime&)> act) {
    QTimer::singleShot(0, &f.dialog(), [&f, act] {
        QVERIFY(f.dialog().isVisible());
        act(f.dialog());
    });
}

// The date and time of the ksl7SetTime call in the double's record (invalid when none).
QDateTime SentTime() {
    const QRegularExpression call(R"(^ksl7SetTime\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)$)");
    for (const QString& line : PanelFixture::Calls()) {
        const QRegularExpressionMatch m = call.match(line);
        if (!m.hasMatch()) continue;
        auto n = [&m](int i) { return m.captured(i).toInt(); };
        return QDateTime(QDate(2000 + n(6), n(5), n(4)), QTime(n(3), n(2), n(1)));
    }
    return {};
}

QDateTime WholeSeconds(QDateTime t) {
    return t.addMSecs(-t.time().msec());
}

// The day grid's cell that shows the last day of the month on show: the last cell, in reading
// order, that shows its number (the first one may be of the month before).
QModelIndex LastDayCell(QCalendarWidget& calendar) {
    auto* grid = calendar.findChild<QAbstractItemView*>();
    const QAbstractItemModel* model = grid->model();
    const QString last =
        QString::number(QDate(calendar.yearShown(), calendar.monthShown(), 1).daysInMonth());
    QModelIndex found;
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
            if (model->index(row, column).data().toString() == last)
                found = model->index(row, column);
    return found;
}

}  // namespace

class ClockTest : public QObject {
    Q_OBJECT
  private slots:
    void getTime_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("lastResult");
        QTest::newRow("bytes 9 5 0 7 3 4")
            << QByteArray(R"({"clock": [9,5,0,7,3,4]})")
            << QStringList{"Get Time Response 12:05:09 AM 3/7/04"} << 0;
        QTest::newRow("hour 12") << QByteArray(R"({"clock": [30,15,12,31,12,99]})")
                                 << QStringList{"Get Time Response 12:15:30 PM 12/31/99"} << 0;
        QTest::newRow("hour 13") << QByteArray(R"({"clock": [0,0,13,1,1,0]})")
                                 << QStringList{"Get Time Response 1:00:00 PM 1/1/00"} << 0;
        QTest::newRow("hour 23") << QByteArray(R"({"clock": [59,59,23,28,2,11]})")
                                 << QStringList{"Get Time Response 11:59:59 PM 2/28/11"} << 0;
        // A clock that was not read is never shown, even when the library wrote bytes.
        QTest::newRow("failed read shows the result and why")
            << QByteArray(R"({"results": {"ksl7GetTime": -3}, "clock": [9,5,0,7,3,4]})")
            << QStringList{"Get Time Response -3", "Reason: a reply was garbled"} << -3;
        QTest::newRow("no scanner docked")
            << QByteArray(R"({"results": {"ksl7GetTime": -9}})")
            << QStringList{"Get Time Response -9", "Reason: no scanner in the cradle"} << -9;
        QTest::newRow("unknown failure code")
            << QByteArray(R"({"results": {"ksl7GetTime": -77}})")
            << QStringList{"Get Time Response -77", "Reason: the library gave no reason"} << -77;
    }
    void getTime() {
        QFETCH(QByteArray, scenario);
        QFETCH(QStringList, lines);
        QFETCH(int, lastResult);
        PanelFixture f;
        f.OpenThen(scenario.constData());
        f.form().btnGetTime->click();
        QCOMPARE(f.NewLines(), lines);
        QCOMPARE(PanelFixture::Calls(), (QStringList{"ksl7GetTime()", "ksl7EndExchange()"}));
        QCOMPARE(LastResult, lastResult);
    }

    void setTime_data() {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("14:30:05 on 28 February 2011")
            << QDate(2011, 2, 28) << QTime(14, 30, 5) << 0 << "ksl7SetTime(5,30,14,28,2,11)"
            << QStringList{"Set Time Response 0"};
        QTest::newRow("midnight on 1 January 2000")
            << QDate(2000, 1, 1) << QTime(0, 0, 0) << 0 << "ksl7SetTime(0,0,0,1,1,0)"
            << QStringList{"Set Time Response 0"};
        QTest::newRow("failure shown with why")
            << QDate(2024, 12, 31) << QTime(23, 59, 59) << -2 << "ksl7SetTime(59,59,23,31,12,24)"
            << QStringList{"Set Time Response -2", "Reason: the scanner did not answer"};
    }
    void setTime() {
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        QFETCH(int, result);
        QFETCH(QString, call);
        QFETCH(QStringList, lines);
        PanelFixture f;
        f.OpenThen(QByteArray(R"({"results": {"ksl7SetTime": )" + QByteArray::number(result) + "}}")
                       .constData());
        WhileShown(f, [date, time](TdlgTime& dialog) {
            dialog.Calendar->setSelectedDate(date);
            dialog.pckTime->setTime(time);
            dialog.OKBtn->click();
        });
        f.form().btnSetTime->click();
        QVERIFY(!f.dialog().isVisible());
        QCOMPARE(f.NewLines(), lines);
        QCOMPARE(PanelFixture::Calls(), (QStringList{call, "ksl7EndExchange()"}));
        QCOMPARE(LastResult, result);
        QCOMPARE(PanelFixture::beeps, 0);
    }

    // Each opening proposes the date and time of that moment, not the last choice: Enter sets
    // the clock to now.
    void eachOpeningProposesNow() {
        PanelFixture f;
        f.OpenThen("{}");
        WhileShown(f, [](TdlgTime& dialog) {
            dialog.Calendar->setSelectedDate(QDate(2011, 2, 28));
            dialog.pckTime->setTime(QTime(14, 30, 5));
            dialog.OKBtn->click();
        });
        f.form().btnSetTime->click();
        f.Load("{}");
        QDateTime proposed, after;
        WhileShown(f, [&proposed, &after](TdlgTime& dialog) {
            after = QDateTime::currentDateTime();
            proposed = QDateTime(dialog.Calendar->selectedDate(), dialog.pckTime->time());
            QTest::keyClick(&dialog, Qt::Key_Return);
        });
        QDateTime before = QDateTime::currentDateTime();
        before = before.addMSecs(-before.time().msec());
        f.form().btnSetTime->click();
        QVERIFY2(before <= proposed && proposed <= after,
                 qPrintable(proposed.toString(Qt::ISODateWithMs) + " not within " +
                            before.toString(Qt::ISODateWithMs) + " .. " +
                            after.toString(Qt::ISODateWithMs)));
        const QString sent = proposed.toString(QStringLiteral("'ksl7SetTime('s,m,H,d,M,"));
        QCOMPARE(PanelFixture::Calls(),
                 (QStringList{sent + QString::number(proposed.date().year() % 100) + ")",
                              "ksl7EndExchange()"}));
    }

    // Until the user changes a field, the dialog follows the clock, and OK sets the time of
    // the moment it is pressed, not of the moment the dialog opened.
    void okSetsTheTimeOfItsMoment() {
        PanelFixture f;
        f.OpenThen("{}");
        QDateTime beforeOk, afterOk;
        bool followed = false;
        WhileShown(f, [&](TdlgTime& dialog) {
            QTest::qWait(2500);  // on a loaded machine the wait only grows
            followed = dialog.FollowsClock();
            beforeOk = WholeSeconds(QDateTime::currentDateTime());
            dialog.OKBtn->click();
            afterOk = QDateTime::currentDateTime();
        });
        const QDateTime opened = WholeSeconds(QDateTime::currentDateTime());
        f.form().btnSetTime->click();
        QVERIFY(followed);
        const QDateTime sent = SentTime();
        QVERIFY2(beforeOk >= opened.addSecs(2), "the wait was cut short");
        QVERIFY2(
            beforeOk <= sent && sent <= afterOk,
            qPrintable(sent.toString(Qt::ISODate) + " not within " +
                       beforeOk.toString(Qt::ISODate) + " .. " + afterOk.toString(Qt::ISODate)));
    }

    // Once the user has changed the date or the time, it stays as changed, however long OK
    // waits; the fields stop following the clock at the first key, before it changes them.
    void aChangedFieldStaysAsChanged_data() {
        QTest::addColumn<int>("control");
        QTest::newRow("time picker: Up") << 0;
        QTest::newRow("time picker: digits typed") << 1;
        QTest::newRow("calendar: Right") << 2;
    }
    void aChangedFieldStaysAsChanged() {
        QFETCH(int, control);
        PanelFixture f;
        f.OpenThen("{}");
        QDateTime chosen;
        QDateTime atOk;
        bool followed = true;
        WhileShown(f, [&](TdlgTime& dialog) {
            dialog.activateWindow();
            if (control == 2) {
                auto* grid = dialog.Calendar->findChild<QAbstractItemView*>();
                grid->setFocus();
                QTest::keyClick(grid, Qt::Key_Right);
            } else {
                dialog.pckTime->setFocus();
                if (control == 0) QTest::keyClick(dialog.pckTime, Qt::Key_Up);
                if (control == 1) {
                    dialog.pckTime->setCurrentSection(QDateTimeEdit::HourSection);
                    QTest::keyClicks(dialog.pckTime, "07");
                }
            }
            chosen = QDateTime(dialog.Calendar->selectedDate(), dialog.pckTime->time());
            QTest::qWait(1500);
            followed = dialog.FollowsClock();
            atOk = QDateTime(dialog.Calendar->selectedDate(), dialog.pckTime->time());
            dialog.OKBtn->click();
        });
        f.form().btnSetTime->click();
        QVERIFY(!followed);
        QCOMPARE(atOk, chosen);
        QCOMPARE(SentTime(), WholeSeconds(chosen));
    }

    // The calendar shows every day of a month that spans six weeks whole, with the design's font
    // and larger ones; the dialog grows with it and keeps its layout.
    void everyDayOfASixWeekMonthShows_data() {
        QTest::addColumn<QDate>("month");
        QTest::addColumn<int>("pixels");  // the font's size; 0: the platform's own
        // January 2027 begins on a Friday and May 2027 on a Saturday: with weeks from Sunday
        // both take six rows, and May 2027 does with weeks from Monday too.
        for (const QDate month : {QDate(2027, 1, 1), QDate(2027, 5, 1)}) {
            for (const int pixels : {0, 16, 24}) {
                QTest::newRow(qPrintable(month.toString("MMMM yyyy") +
                                         QStringLiteral(", font %1 px").arg(pixels)))
                    << month << pixels;
            }
        }
    }
    void everyDayOfASixWeekMonthShows() {
        QFETCH(QDate, month);
        QFETCH(int, pixels);
        PanelFixture f;
        TdlgTime& dialog = f.dialog();
        if (pixels > 0) {
            QFont font = dialog.font();
            font.setPixelSize(pixels);
            dialog.setFont(font);
        }
        const QDate last(month.year(), month.month(), month.daysInMonth());
        dialog.Calendar->setSelectedDate(last);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCalendarWidget& calendar = *dialog.Calendar;
        QCOMPARE(calendar.monthShown(), month.month());
        QVERIFY(calendar.width() >= calendar.sizeHint().width());
        QVERIFY(calendar.height() >= calendar.sizeHint().height());
        auto* grid = calendar.findChild<QAbstractItemView*>();
        const QModelIndex cell = LastDayCell(calendar);
        QVERIFY(cell.isValid());
        QVERIFY2(grid->viewport()->rect().contains(grid->visualRect(cell)),
                 qPrintable(QStringLiteral("the %1th is cut off").arg(last.day())));
        // The rest of the layout stays: the time picker under the calendar, the buttons under
        // the bevel, all inside the dialog.
        QVERIFY(dialog.Bevel1->geometry().contains(calendar.geometry()));
        QVERIFY(dialog.Bevel1->geometry().contains(dialog.pckTime->geometry()));
        QVERIFY(dialog.pckTime->geometry().top() > calendar.geometry().bottom());
        QVERIFY(dialog.OKBtn->geometry().top() > dialog.Bevel1->geometry().bottom());
        QVERIFY(dialog.rect().contains(dialog.CancelBtn->geometry()));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QDir().mkpath(SCANPANEL_SHOT_DIR);
        dialog.grab().save(QStringLiteral(SCANPANEL_SHOT_DIR "/scanpanel_clock_%1_%2px.png")
                               .arg(month.toString("yyyy-MM"))
                               .arg(pixels));
        dialog.hide();
    }

    void enterActsAsOk() {
        PanelFixture f;
        f.OpenThen("{}");
        WhileShown(f, [](TdlgTime& dialog) { QTest::keyClick(&dialog, Qt::Key_Return); });
        f.form().btnSetTime->click();
        QCOMPARE(f.NewLines(), QStringList{"Set Time Response 0"});
        QCOMPARE(PanelFixture::Calls().size(), 2);
    }

    // Enter goes to the focused control: in the calendar's day grid it is OK with the day chosen
    // there; on the focused Cancel it cancels.
    void enterOnTheFocusedControl_data() {
        QTest::addColumn<int>("control");
        QTest::addColumn<bool>("ok");
        QTest::newRow("calendar") << 0 << true;
        QTest::newRow("Cancel button") << 1 << false;
        QTest::newRow("time picker") << 2 << true;
    }
    void enterOnTheFocusedControl() {
        QFETCH(int, control);
        QFETCH(bool, ok);
        PanelFixture f;
        f.OpenThen("{}");
        WhileShown(f, [control](TdlgTime& dialog) {
            QWidget* target = dialog.CancelBtn;
            if (control == 0) {
                dialog.Calendar->setSelectedDate(QDate(2011, 2, 28));
                target = dialog.Calendar->findChild<QAbstractItemView*>();
            }
            if (control == 2) target = dialog.pckTime;
            QVERIFY(target != nullptr);
            dialog.activateWindow();
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Return);
            // Should Enter be swallowed, end the dialog with neither result so the test fails
            // instead of waiting for ever.
            QTimer::singleShot(2000, &dialog, [&dialog] {
                if (dialog.isVisible()) dialog.done(-1);
            });
        });
        f.form().btnSetTime->click();
        QVERIFY(!f.dialog().isVisible());
        QCOMPARE(f.dialog().result(), ok ? kModalOk : kModalCancel);
        if (ok) {
            QCOMPARE(f.NewLines(), QStringList{"Set Time Response 0"});
            QCOMPARE(PanelFixture::Calls().size(), 2);
            if (control == 0) QVERIFY(PanelFixture::Calls()[0].endsWith(",28,2,11)"));
            QCOMPARE(PanelFixture::beeps, 0);
        } else {
            QCOMPARE(f.NewLines(), QStringList());
            QCOMPARE(PanelFixture::Calls(), QStringList());
            QCOMPARE(PanelFixture::beeps, 1);
        }
    }

    // Cancel, Esc and the title bar's close each beep once and log and call nothing.
    void cancel_data() {
        QTest::addColumn<int>("way");
        QTest::newRow("Cancel button") << 0;
        QTest::newRow("Esc") << 1;
        QTest::newRow("title bar close") << 2;
    }
    void cancel() {
        QFETCH(int, way);
        PanelFixture f;
        f.OpenThen("{}");
        WhileShown(f, [way](TdlgTime& dialog) {
            if (way == 0) dialog.CancelBtn->click();
            if (way == 1) QTest::keyClick(&dialog, Qt::Key_Escape);
            if (way == 2) dialog.close();
        });
        f.form().btnSetTime->click();
        QVERIFY(!f.dialog().isVisible());
        QCOMPARE(f.dialog().result(), kModalCancel);
        QCOMPARE(PanelFixture::beeps, 1);
        QCOMPARE(f.NewLines(), QStringList());
        QCOMPARE(PanelFixture::Calls(), QStringList());
    }

    void dialogLayout() {
        const QDateTime before = QDateTime::currentDateTime();
        PanelFixture f;
        const QDateTime after = QDateTime::currentDateTime();
        TdlgTime& dialog = f.dialog();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.windowTitle(), QString("Set ZevIve Time"));
        // The design's layout, grown by what the calendar asks for beyond 191 x 154.
        const QSize hint = dialog.Calendar->sizeHint();
        const int w = std::max(0, hint.width() - 191), h = std::max(0, hint.height() - 154);
        QCOMPARE(dialog.size(), QSize(229 + w, 271 + h));
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QCOMPARE(dialog.Bevel1->geometry(), QRect(8, 8, 209 + w, 209 + h));
        QCOMPARE(dialog.Bevel1->frameShadow(), QFrame::Sunken);
        QCOMPARE(dialog.Calendar->geometry(), QRect(19, 21, 191 + w, 154 + h));
        QCOMPARE(dialog.pckTime->geometry(), QRect(19, 181 + h, 191 + w, 21));
        QCOMPARE(dialog.OKBtn->geometry(), QRect(37 + w / 2, 232 + h, 75, 25));
        QCOMPARE(dialog.CancelBtn->geometry(), QRect(117 + w / 2, 232 + h, 75, 25));
        QCOMPARE(dialog.OKBtn->text(), QString("OK"));
        QCOMPARE(dialog.CancelBtn->text(), QString("Cancel"));
        QVERIFY(dialog.OKBtn->isDefault());
        const QList<QWidget*> focus = {dialog.OKBtn, dialog.CancelBtn, dialog.Calendar,
                                       dialog.pckTime};
        QCOMPARE(FocusOrder(dialog.OKBtn, focus), focus);
        // At start it holds the date and time of its creation.
        QVERIFY(dialog.Calendar->selectedDate() >= before.date());
        QVERIFY(dialog.Calendar->selectedDate() <= after.date());
        const QTime proposed = dialog.pckTime->time();
        QVERIFY(proposed >= before.time().addMSecs(-before.time().msec()) ||
                before.date() != after.date());
        QVERIFY(proposed <= after.time());
    }
};

QTEST_MAIN(ClockTest)
#include "clock_test.moc"
