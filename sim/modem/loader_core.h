// The modem's side of the loader protocol for one port, as a plain state machine: bytes in
// (with the host's line rate at the time), bytes out. No I/O and no clock of its own, so the
// pty loop around it decides about time and pacing.
#pragma once

#include <cstdint>
#include <string>

#include "modem_sim.h"

class LoaderCore {
  public:
    enum class SessionEnd { None, EndCommand, HangUp };

    LoaderCore(int com, const ModemPortOptions& options);

    void hostOpened(std::int64_t nowMs);
    void hostClosed(std::int64_t nowMs);
    // One byte from the host; hostRate is the rate its side of the line was set to when the
    // byte was read (0 when unknown).
    void receive(std::uint8_t byte, int hostRate, std::int64_t nowMs);
    // Time-outs; call at nextTimerMs() or later.
    void tick(std::int64_t nowMs);
    std::int64_t nextTimerMs() const;  // -1: none

    std::string takeOutput();
    bool wantsVanish() const { return state_ == State::Vanished; }
    void vanished(std::int64_t nowMs);
    void stopped(std::int64_t nowMs);  // the emulator shuts down; ends a running session
    // The end of the last session, reported once.
    SessionEnd takeSessionEnd();

    // Everything observed so far, with the flash image cut to its output size.
    ModemPortReport report() const;
    const ModemPortOptions& options() const { return opt_; }
    bool finished() const { return rep_.finished; }

  private:
    enum class State {
        AtMode,    // modem's command mode: only "AT*FS\r" matters
        Probing,   // loader entered, "U" not sent yet
        Ready,     // "U" sent, waiting for the rate query
        Select,    // rate offered, waiting for the select byte
        Command,   // loader commands at the agreed rate
        Header,    // 5-byte block header
        Data,      // block data
        Checksum,  // block checksum byte
        Silent,    // fault: ignore everything until the host hangs up
        Vanished,  // fault: the port is to be closed
    };

    void send(const std::string& bytes);
    void note(std::int64_t nowMs, const std::string& text);
    void violation(std::int64_t nowMs, const std::string& text);
    bool rateOk(int hostRate, int want, std::int64_t nowMs, const char* what);
    bool entryRateOk(int hostRate) const;
    // Records a loader entry at hostRate; false when it is refused for its rate.
    bool loaderEntry(int hostRate, std::int64_t nowMs, bool rateBad);
    void addToLine(std::uint8_t byte);
    void onAtMode(std::uint8_t byte, int hostRate, std::int64_t nowMs);
    void onLoaderByte(std::uint8_t byte, int hostRate, std::int64_t nowMs);
    void onSelect(std::uint8_t byte, int hostRate, std::int64_t nowMs);
    void onCommand(std::uint8_t byte, int hostRate, std::int64_t nowMs);
    void onFrameByte(std::uint8_t byte, int hostRate, std::int64_t nowMs);
    void startBlock(std::int64_t nowMs);
    void noteArrival(int offset, std::int64_t nowMs);
    void verdict(std::int64_t nowMs);
    void writeFlash(std::int64_t nowMs);
    void endSession(SessionEnd how, std::int64_t nowMs);
    int currentBlock() const { return rep_.blocksAccepted + 1; }

    int com_;
    ModemPortOptions opt_;
    State state_ = State::AtMode;
    std::string out_;
    std::string line_;
    std::string recent_;  // last bytes outside block frames, to spot a new loader entry
    bool lineRateBad_ = false;
    int entryRateRun_ = 0;  // bytes in a row received in AT mode at the loader entry's rate
    std::int64_t loaderEntryMs_ = 0;
    std::int64_t lastByteMs_ = 0;
    bool talked_ = false;  // the host sent something since it opened the line
    SessionEnd pendingEnd_ = SessionEnd::None;

    // Block being received.
    std::uint8_t header_[5] = {};
    int headerCount_ = 0;
    int length_ = 0;
    std::uint32_t address_ = 0;
    int dataCount_ = 0;  // data bytes counted (after faults)
    int dataSeen_ = 0;   // data bytes arrived on the line (before faults)
    std::uint8_t xor_ = 0;
    bool frameRateBad_ = false;
    std::string block_;
    std::int64_t goAheadMs_ = 0;
    std::vector<ModemArrival> arrivals_;
    std::map<int, int> refusedSoFar_;  // per session

    // Observations.
    std::string flash_;                        // grows as written, 0xFF where unwritten
    std::map<std::uint32_t, int> pageWrites_;  // times each 128-byte page was written
    long lastSector_ = -1;                     // sector of the last accepted block (per session)
    std::string log_;
    std::string lastNote_;
    int repeats_ = 0;
    ModemPortReport rep_;
};
