// The automatic mode's callback must arrive on the Qt application's main thread, from its
// event loop, the way a window timer would: scanpanel writes into its window from it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <memory>

#include "ksl7.h"
#include "ksl7_results.h"
#include "pty_pair.h"
#include "scan_device.h"
#include "scan_sim.h"

namespace {

QThread* gMainThread = nullptr;
int gCalls = 0;
bool gOnMainThread = false;
bool gInsideEventLoop = false;

int callback() {
    ++gCalls;
    gOnMainThread = QThread::currentThread() == gMainThread;
    gInsideEventLoop = QThread::currentThread()->loopLevel() > 0;
    ksl7ReadData();
    QCoreApplication::quit();
    return 0;
}

// One emulated cradle as COM2 with a scanner docked at 400 ms.
class Ksl7Qt : public ::testing::Test {
  protected:
    void SetUp() override {
        ScanScenario sc;
        std::string error;
        ASSERT_TRUE(scan_ParseScenario(
            R"({"docked":false,"timeline":[{"at_ms":400,"docked":true}],"packets":[[0,1,65]]})",
            &sc, &error));
        sim_ = std::make_unique<ScanSim>(std::move(sc));
        sim_->start();
        links_.link(2, sim_->slavePath());
        links_.exportEnv();
        gCalls = 0;
    }

    // Runs an application whose loop starts polling from an event handler, as a button would;
    // the start's result.
    int startFromTheLoop() {
        int argc = 1;
        char name[] = "ksl7_qt_test";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        gMainThread = QThread::currentThread();
        EXPECT_EQ(ksl7Init(1), 0);
        int started = 1;
        QTimer::singleShot(0, &app, [&] {
            started = ksl7StartPolling(callback);
            if (started != 0) QCoreApplication::quit();
        });
        QTimer::singleShot(5000, &app, &QCoreApplication::quit);  // in case it never comes
        app.exec();
        ksl7StopPolling();
        return started;
    }

    std::unique_ptr<ScanSim> sim_;
    ComLinkDir links_;
};

TEST_F(Ksl7Qt, CallbackRunsOnTheApplicationsMainThread) {
    ASSERT_EQ(startFromTheLoop(), 0);
    EXPECT_EQ(gCalls, 1);
    EXPECT_TRUE(gOnMainThread);
    EXPECT_TRUE(gInsideEventLoop);
}

// Qt's own event dispatcher never runs the GLib context: the start must say that no callback
// can come instead of reporting success.
TEST_F(Ksl7Qt, WithoutQtsGlibDispatcherTheStartFails) {
    qputenv("QT_NO_GLIB", "1");
    const int started = startFromTheLoop();
    qunsetenv("QT_NO_GLIB");
    EXPECT_EQ(started, KSL7_ENOLOOP);
    EXPECT_EQ(gCalls, 0);
}

}  // namespace
