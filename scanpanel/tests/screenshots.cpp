// Pictures of the main window after an upload and of the clock dialog, for review by eye.
#include <QDir>
#include <QPushButton>
#include <QTest>

#include "panel_fixture.h"

namespace {

// Canned library answers for the fixture: the result each library call returns, the device's
// identity and clock text, two code names and three stamped packets, so Open and Upload have
// something to show.
const char kUpload[] = R"({
  "results": {"ksl7ReadData": 3, "ksl7GetDeviceId": 8, "ksl7GetProtocol": 2,
              "ksl7GetSwVersion": 5, "ksl7GetASCIIMode": 1, "ksl7GetRTCMode": 1},
  "dll_version": "1.0.0", "device_id": [75, 83, 55, 0, 18, 52, 86, 120], "sw_version": "V2.10",
  "stamp_text": "2024-03-05 14:30:15", "code_names": {"2": "EAN-13", "4": "Code 39"},
  "packets": [[0, 4, 75, 73, 84, 45, 48, 48, 48, 49, 97, 204, 128, 15],
              [0, 2, 52, 48, 48, 54, 51, 56, 49, 51, 51, 51, 57, 51, 49, 97, 204, 128, 31],
              [0, 4, 75, 73, 84, 45, 48, 48, 48, 50, 97, 204, 128, 40]],
  "cts": 0
})";

// Makes the folder, parents included, before saving, because the PNG cannot be written into a
// missing directory; returns whether the save succeeded, which each test checks.
bool Save(QWidget& widget, const char* name) {
    QDir().mkpath(SCANPANEL_SHOT_DIR);
    return widget.grab().save(QStringLiteral(SCANPANEL_SHOT_DIR "/%1.png").arg(name));
}

}  // namespace

class Screenshots : public QObject {
    Q_OBJECT
  private slots:
    void mainWindowAfterUpload() {
        PanelFixture f(kUpload);
        f.form().show();
        f.form().btnOpen->click();
        f.form().btnUpload->click();
        // Runs one timer tick by hand so the picture includes whatever the tick updates, with no
        // waiting for the real timer.
        f.form().Timer1Timer();
        QVERIFY(QTest::qWaitForWindowExposed(&f.form()));
        QVERIFY(Save(f.form(), "scanpanel_main"));
    }

    void clockDialog() {
        PanelFixture f;
        f.dialog().show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.dialog()));
        QVERIFY(Save(f.dialog(), "scanpanel_clock"));
        f.dialog().hide();
    }
};

QTEST_MAIN(Screenshots)
#include "screenshots.moc"
