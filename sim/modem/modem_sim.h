// Modem loader emulator: plays the modem's side of the firmware loader protocol on one or many
// pseudo-terminals, checks what the host does (line rate per phase, block framing, checksums)
// and injects faults on request. Used in-process by tests (start()/stop() on a background
// thread) and by the `modemsim` program.
//
// It is written apart from the update engine on purpose and shares nothing with it: an emulator
// built from the host's own code would agree with the host's mistakes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What one emulated port does. Blocks are numbered from 1 in the order the host gets them
// accepted: block k is the block that follows k-1 accepted ones, whatever its attempt.
// A fault given for block k applies to every attempt of that block, in every session.
struct ModemPortOptions {
    // Ready answer: "U" goes out for the probe that is at least the probesBeforeReady-th one and
    // arrives at least readyAfterMs after the loader-entry command.
    int probesBeforeReady = 1;
    int readyAfterMs = 0;
    bool noReady = false;  // never answer a probe

    // Letter answered to the rate query: 'J' 19200, 'K' 38400, 'M' 115200; any other letter
    // (e.g. 'L') is sent as given, to test hosts against answers they must not accept.
    char offeredRate = 'M';

    bool echo = false;          // echo command bytes (AT mode and loader commands)
    std::string noiseBeforeGo;  // bytes sent before every "G"

    std::map<int, int> refuse;  // block k -> answer "ERROR\r\n" to its first n offers
    int noGoAheadBlock = 0;     // no "G" after "ATFLP\r" for this block (0: off)
    int noVerdictBlock = 0;     // no verdict for this block (0: off)
    // Answer "OK\r" (no "\n") and go silent for the rest of the session: -1 off, 0 at the
    // rate select, k at block k's verdict.
    int okThenSilentAt = -1;
    // Close the pty master and remove the COM link once this many data bytes of the block have
    // arrived (0: off). vanishAfterBytes < 0 means half of the block's length.
    int vanishBlock = 0;
    int vanishAfterBytes = -1;
    // Line faults: flip bits of / lose the data byte at this offset of the block (0: off).
    int corruptBlock = 0;
    int corruptOffset = 0;
    int dropBlock = 0;
    int dropOffset = 0;

    // The rate "AT*FS\r" must come at: the host's option word chooses 19200 or 115200 (the
    // fast-entry bit); 0 takes either.
    int entryRate = 19200;
    bool checkRates = true;  // record a violation when the host's rate is wrong
    // and then answer "ERROR\r\n" instead of OK/"G" (a loader entry at a wrong rate is not
    // understood: the modem stays in command mode)
    bool refuseOnBadRate = false;
    bool pace = false;              // move bytes no faster than 10 bits each at the line rate
    int blockIdleTimeoutMs = 5000;  // a block stalled this long is answered "ERROR\r\n"
    std::uint32_t imageSize = 0;    // flash file size; 0: up to the highest written byte
    // Flash that erases a whole 16 KB sector when an accepted block lies in another sector than
    // the block accepted before it (the first block of a session erases its own sector), as real
    // parts do: a host that comes back to a sector loses what it wrote there before.
    bool sectorErase = false;
};

// Hot-plug: the port is a slot that devices are plugged into one after another. The first
// device is present from the start; once a device's session has finished it is pulled out
// (its COM link disappears) after removeAfterMs, and the next one is plugged in (a fresh
// loader with erased flash, the link back) after insertAfterMs, until `devices` have been.
struct ModemHotPlug {
    int devices = 1;
    int removeAfterMs = 100;
    int insertAfterMs = 100;
    // The next device's link is renamed over the last one's when that one is pulled out, so the
    // slot is never seen empty (insertAfterMs is not waited).
    bool renameOver = false;
    // Each device comes on a pseudo-terminal of its own, made when it is plugged in and closed
    // when it is pulled out, as a new USB adapter gets a node of its own. false: every device
    // of the slot is served on the slot's one pseudo-terminal, as behind an adapter that stays
    // plugged in.
    bool ownTerminal = true;
    std::map<int, ModemPortOptions> deviceOptions;  // device index from 0 -> its own options
};

// A run of a block's bytes that the emulator read at one moment: the offset of its first byte
// after the header (data bytes from 0, the checksum at the block's length) and the time it was
// read, in ms since the emulator started.
struct ModemArrival {
    int offset = 0;
    std::int64_t ms = 0;
};

// One attempt to send a block, as the emulator received it.
struct ModemBlockAttempt {
    int block = 0;  // block number (see above)
    std::uint32_t address = 0;
    int length = 0;
    std::vector<std::uint8_t> data;  // as received (at most 4096 bytes kept)
    std::uint8_t checksum = 0;       // the byte the host sent
    std::string verdict;             // "OK", "ERROR", "none" or "OK-CR" (fault)
    // When "G" was sent for this attempt (ms since the emulator started; no later than the
    // host can have read it), and when its data and checksum bytes were read: the host's
    // pauses as the modem saw them. No byte is read before it was written, so the time from
    // the go-ahead to a byte is never shorter than the host took to write it.
    std::int64_t goAheadMs = 0;
    std::vector<ModemArrival> arrivals;
};

// Everything observed on one port so far. The flash image starts as all 0xFF.
struct ModemPortReport {
    int com = 0;
    std::vector<std::uint8_t> flash;      // up to the highest written byte (or imageSize)
    std::string log;                      // exchange log, one line per event
    std::vector<std::string> commands;    // host commands in order ("AT*FS", "ATN", "ATFLP"...)
    std::vector<std::string> violations;  // protocol errors of the host, one text each
    std::vector<ModemBlockAttempt> attempts;
    int blocksAccepted = 0;
    int blocksRefused = 0;
    int probes = 0;                   // "M" probes received while waiting for the rate query
    int readyAnswers = 0;             // "U" sent
    int agreedRate = 0;               // rate chosen by the last select byte (0: none yet)
    int opens = 0;                    // times the host opened the line (seen within about 20 ms)
    int closes = 0;                   // times the host closed it
    int ends = 0;                     // "ATFLEND\r" received
    std::uint64_t bytesReceived = 0;  // every byte the host sent, in any state
    int sectorErases = 0;             // sectors erased (with sectorErase)
    int pagesWrittenAgain = 0;        // 128-byte pages written more than once (erase or not)
    bool vanished = false;
    bool finished = false;  // ended, vanished, or the host hung up after talking
    // Bytes the host sent that were no part of the protocol: lines that held no command, what
    // came before a command on its line, other bytes while probing.
    std::uint64_t strayBytes = 0;
    std::string terminal;  // the pseudo-terminal's slave the device was served on
};

class ModemSim {
  public:
    ModemSim();
    ~ModemSim();  // stops and removes the links
    ModemSim(const ModemSim&) = delete;
    ModemSim& operator=(const ModemSim&) = delete;

    // Set-up, before open()/start(). linkDir empty: no links (use slavePath()). outDir empty:
    // no files; else COMn.bin is written at every "ATFLEND\r" and COMn.log at every session end.
    void setLinkDir(const std::string& dir);
    void setOutDir(const std::string& dir);
    void addPort(int com, const ModemPortOptions& options = {});
    void setStopWhenFinished(bool once);  // run() returns once every port has finished
    void setHotPlug(int com, const ModemHotPlug& plan);  // after addPort

    // Makes the pseudo-terminals and links. False with error() set when that fails.
    bool open();
    // Serves every port in the calling thread until requestStop() (or all finished with once).
    void run();
    // open() and run() on a background thread.
    bool start();
    // Asks run() to return; safe from a signal handler and from any thread.
    void requestStop();
    // requestStop(), join the background thread, close the masters and remove the links.
    void stop();

    const std::string& error() const { return error_; }
    // The pseudo-terminal the port's present device is served on.
    std::string slavePath(int com) const;

    // Hot-plug by command, from any thread while running: pull the device out of the port (the
    // link goes), or plug a fresh one in (options as given, erased flash, the link back). The
    // slot's plan (setHotPlug) says whether each device has a pseudo-terminal of its own.
    void unplug(int com);
    void plug(int com, const ModemPortOptions& options);
    // The reports of every device the port has had, the present one last.
    std::vector<ModemPortReport> deviceReports(int com) const;

    // Results; callable while running (they copy under a lock) and after stop().
    ModemPortReport report(int com) const;
    std::vector<std::uint8_t> flashImage(int com) const;
    std::string exchangeLog(int com) const;
    int blocksAccepted(int com) const;
    int blocksRefused(int com) const;
    std::vector<std::string> violations(int com) const;
    // Waits until every port has finished; false after timeoutMs.
    bool waitAllFinished(int timeoutMs) const;

  private:
    void requestWake();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string error_;
};

// Command line of the `modemsim` program, turned into a configuration (portable, tested alone).
struct ModemSimConfig {
    std::string linkDir;
    std::string outDir;
    bool once = false;
    std::map<int, ModemPortOptions> ports;  // COM number -> options
    int hotPlugDevices = 0;                 // > 0: every port is a slot fed this many devices
    bool hotPlugSameTerminal = false;       // the devices of a slot share its pseudo-terminal
};

// Parses argv (without argv[0]). False with a message in *error on bad input.
bool modemsim_ParseArgs(const std::vector<std::string>& args, ModemSimConfig* config,
                        std::string* error);
// Usage text of the program.
const char* modemsim_Usage();
