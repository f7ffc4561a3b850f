// Window titles as an X11 window manager receives them: the real xcb platform on a private X
// server (ctest runs this under xvfb-run), read back with xprop. Qt adds the application's
// display name to titles on the way to the window system, so only this shows what the user sees.
#include <QProcess>
#include <QTest>

#include "panel_fixture.h"

namespace {

// The title the X server holds for a window (_NET_WM_NAME), or the tool's complaint.
QString X11Title(QWidget& window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("-notype"),
                 QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(10000)) return QStringLiteral("<xprop did not finish>");
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const qsizetype open = out.indexOf('"');
    if (open < 0 || !out.endsWith('"')) return out;
    return out.mid(open + 1, out.size() - open - 2);
}

}  // namespace

class X11TitleTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform (ctest runs this under xvfb-run)");
        NameApplication();
    }

    void eachWindowReadsItsCaptionAlone() {
        PanelFixture f;
        f.form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form()));
        f.dialog().show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.dialog()));
        QCOMPARE(X11Title(f.form()), QString("Quillon TQ5218 Demo"));
        QCOMPARE(X11Title(f.dialog()), QString("Set ZevIve Time"));
        f.dialog().hide();
    }
};

QTEST_MAIN(X11TitleTest)
#include "x11_title_test.moc"
