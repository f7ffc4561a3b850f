// The automatic mode's callback must arrive on the Qt application's main thread, from its
// event loop, the way a window timer would: scanpanel writes into its window from it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "ksl7.h"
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

TEST(Ksl7Qt, CallbackRunsOnTheApplicationsMainThread) {
    ScanScenario sc;
    std::string error;
    ASSERT_TRUE(scan_ParseScenario(
        R"({"docked":false,"timeline":[{"at_ms":400,"docked":true}],"packets":[[0,1,65]]})", &sc,
        &error));
    ScanSim sim(std::move(sc));
    sim.start();
    ComLinkDir links;
    links.link(2, sim.slavePath());
    links.exportEnv();

    int argc = 1;
    char name[] = "ksl7_qt_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    gMainThread = QThread::currentThread();
    ASSERT_EQ(ksl7Init(1), 0);
    ASSERT_EQ(ksl7StartPolling(callback), 0);
    QTimer::singleShot(5000, &app, &QCoreApplication::quit);  // in case it never comes
    app.exec();
    ksl7StopPolling();
    EXPECT_EQ(gCalls, 1);
    EXPECT_TRUE(gOnMainThread);
    EXPECT_TRUE(gInsideEventLoop);
}

}  // namespace
