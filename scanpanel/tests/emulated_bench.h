// The scanner emulator serving one scenario as COM1, and the program's two forms over it
// through the stand-in library.
#pragma once

#include <QApplication>
#include <memory>
#include <string>

#include "clear_question.h"
#include "ksl7.h"
#include "main_form.h"
#include "pty_pair.h"
#include "scan_device.h"
#include "scan_sim.h"
#include "time_dialog.h"

class Bench {
  public:
    explicit Bench(const std::string& scenarioJson) {
        ScanScenario scenario;
        parsed = scan_ParseScenario(scenarioJson, &scenario, &error);
        sim = std::make_unique<ScanSim>(std::move(scenario));
        sim->start();
        links.link(1, sim->slavePath());
        links.exportEnv();
        SystemBeep = [] {};
        EndProcess = [](int) {};
        ResetProgramState();
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        dialog = std::make_unique<TdlgTime>();
        dlgTime = dialog.get();
    }
    ~Bench() {
        if (Polling) ksl7StopPolling();
        ksl7Init(-1);  // lets the port go before the emulator ends
        dlgTime = nullptr;
        Form1 = nullptr;
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // What the emulated scanner holds and has done.
    int clears() {
        return sim->inspect([](ScanDevice& d, long) { return d.clears(); });
    }
    std::size_t packetsLeft() {
        return sim->inspect([](ScanDevice& d, long) { return d.packets().size(); });
    }

    bool parsed = false;
    std::string error;
    std::unique_ptr<ScanSim> sim;
    ComLinkDir links;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TdlgTime> dialog;
};
