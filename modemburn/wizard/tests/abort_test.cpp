// The progress page's cancel handling stops every running update and returns only when each has
// its result. It sets the process-wide abort request, which is never cleared, so it lives in a
// test program of its own.
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "modem_sim.h"
#include "page4.h"
#include "wizard_fixture.h"

namespace {

class ProgressPageCancel : public WizardFixture {};

TEST_F(ProgressPageCancel, AbortsAndWaitsForEveryWorker) {
    ModemSim sim;
    sim.setLinkDir(std::getenv("COM_PORT_DIR"));
    ModemPortOptions silent;
    silent.noReady = true;  // the loader never answers: the handshake would go on for seconds
    sim.addPort(31, silent);
    sim.addPort(32, silent);
    ASSERT_TRUE(sim.start()) << sim.error();

    // The engine opens the image before the handshake, so it must exist.
    QTemporaryDir dir;
    const QString hex = dir.filePath(QStringLiteral("image.hex"));
    {
        QFile file(hex);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(":00000001FF\n");
    }
    CUpdateApp app;
    ASSERT_TRUE(prepare(app, {"-p", "31,32", "-r", "57600", "-f", hex.toStdString()}));

    CWizard wizard(QStringLiteral("Romsmith"), app);
    wizard.show();
    ASSERT_EQ(wizard.currentPage(), wizard.page4());
    ASSERT_TRUE(
        waitFor([&] { return sim.report(31).probes > 0 && sim.report(32).probes > 0; }, 10000));
    for (const auto& e : app.portEntries) EXPECT_EQ(job_Result(&e->job), UR_RUNNING);

    QElapsedTimer clock;
    clock.start();
    wizard.page4()->OnCancel();
    EXPECT_LT(clock.elapsed(), 15000);
    for (const auto& e : app.portEntries) {
        EXPECT_EQ(job_Result(&e->job), UR_ABORTED) << e->DisplayName();
    }
    sim.stop();
}

}  // namespace
