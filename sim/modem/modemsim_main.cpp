// modemsim: serves emulated modem loaders on pseudo-terminals linked as DIR/COMn.
#include <signal.h>

#include <cstdio>

#include "modem_sim.h"
#include "std_streams.h"

#ifndef MODEMSIM_VERSION
#define MODEMSIM_VERSION "0"
#endif

namespace {
// Points at the simulator on main's stack only between the signal setup and the return; it is
// cleared before sim goes out of scope, so a late signal finds null instead of a destroyed object.
ModemSim* gSim = nullptr;
void onSignal(int) {
    // The handler does nothing but forward the stop request, and only while a simulator is
    // registered.
    if (gSim) gSim->requestStop();
}
}  // namespace

int main(int argc, char** argv) {
    streams_Secure();  // before anything opens a port or a file
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help and version are looked for before parsing, so they win over any other argument:
    // "--bogus --help" prints the usage and exits 0.
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(modemsim_Usage(), stdout);
            return 0;
        }
        if (a == "--version" || a == "-V") {
            std::printf("modemsim %s\n", MODEMSIM_VERSION);
            return 0;
        }
    }
    ModemSimConfig config;
    std::string error;
    if (!modemsim_ParseArgs(args, &config, &error)) {
        std::fprintf(stderr, "modemsim: %s\nTry 'modemsim --help'.\n", error.c_str());
        // Exit status 2 marks a command-line error, 1 a failure to open the ports, and 0 a normal
        // end.
        return 2;
    }
    ModemSim sim;
    sim.setLinkDir(config.linkDir);
    sim.setOutDir(config.outDir);
    sim.setStopWhenFinished(config.once);
    // Every listed port gets the same hot-plug plan; ownTerminal is the inverse of the
    // same-terminal flag.
    for (const auto& [com, options] : config.ports) {
        sim.addPort(com, options);
        if (config.hotPlugDevices > 0) {
            ModemHotPlug plan;
            plan.devices = config.hotPlugDevices;
            plan.ownTerminal = !config.hotPlugSameTerminal;
            sim.setHotPlug(com, plan);
        }
    }
    // Registered before the handlers are installed, so a signal that arrives right after sigaction
    // already reaches the simulator.
    gSim = &sim;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // With SIGPIPE ignored, a write to a peer that has gone returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    if (!sim.open()) {
        std::fprintf(stderr, "modemsim: %s\n", sim.error().c_str());
        return 1;
    }
    // Terminal paths are printed only when no link folder was given, because without one there is
    // no DIR/COMn link for a host to find.
    if (config.linkDir.empty())
        for (const auto& [com, options] : config.ports)
            std::printf("COM%d %s\n", com, sim.slavePath(com).c_str());
    // Flushed at once so that a parent reading stdout through a pipe sees "ready" before run()
    // blocks.
    std::printf("ready\n");
    std::fflush(stdout);
    sim.run();
    sim.stop();
    gSim = nullptr;
    return 0;
}
