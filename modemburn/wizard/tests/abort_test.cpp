// The end of a run stops every update still going without holding the window: the event loop
// keeps running while the workers end, and the wait returns once each has its result. (Cancel
// is refused while updates run, so this is the one place the wizard stops workers.) It sets the
// process-wide abort request, which is never cleared, so it lives in a test program of its own.
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>

#include "modem_sim.h"
#include "progress_page.h"
#include "wizard_fixture.h"

namespace {

class EndOfRun : public WizardFixture {};

TEST_F(EndOfRun, StopsEveryWorkerWhileTheWindowKeepsRunning) {
    ModemSim sim;
    sim.setLinkDir(std::getenv("COM_PORT_DIR"));
    // One modem never answers the loader probe; the other takes the block and never gives its
    // verdict. Both leave their worker in a wait of many seconds.
    ModemPortOptions silent;
    silent.noReady = true;
    ModemPortOptions noVerdict;
    noVerdict.noVerdictBlock = 1;
    sim.addPort(31, silent);
    sim.addPort(32, noVerdict);
    ASSERT_TRUE(sim.start()) << sim.error();

    QTemporaryDir dir;
    const QString hex = dir.filePath(QStringLiteral("image.hex"));
    {
        QFile file(hex);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(":0400000001020304F2\n:00000001FF\n");
    }
    CUpdateApp app;
    ASSERT_TRUE(prepare(app, {"-p", "31,32", "-r", "57600", "-f", hex.toStdString()}));

    CWizard wizard(QStringLiteral("Romsmith"), app);
    wizard.show();
    ASSERT_EQ(wizard.currentPage(), wizard.page4());
    ASSERT_TRUE(waitFor(
        [&] { return sim.report(31).probes > 0 && !sim.report(32).attempts.empty(); }, 15000));
    for (const auto& e : app.portEntries) EXPECT_EQ(job_Result(&e->job), UR_RUNNING);

    // A timer stands for the window's own work: it must keep ticking while workers stop.
    int ticks = 0;
    int ticksWhileStopping = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        if (app.WorkersRunning()) ++ticksWhileStopping;
    });
    ticker.start();

    QElapsedTimer clock;
    clock.start();
    app.AbortAndWaitForWorkers();
    const qint64 waited = clock.elapsed();
    EXPECT_LT(waited, 25000);
    EXPECT_FALSE(app.WorkersRunning());
    if (waited > 300) {  // long enough for the 10 ms ticker to come round many times
        EXPECT_GT(ticks, 0);
        EXPECT_GT(ticksWhileStopping, 0) << "the event loop stood still while workers stopped";
    }
    // The probing job sees the abort at its next probe; the one inside a reply wait ends with
    // the abort or with the result its wait reached first, never as updated.
    EXPECT_EQ(job_Result(&app.portEntries[0]->job), UR_ABORTED);
    EXPECT_NE(job_Result(&app.portEntries[1]->job), UR_SUCCESS);
    EXPECT_NE(job_Result(&app.portEntries[1]->job), UR_RUNNING);
    sim.stop();
}

}  // namespace
