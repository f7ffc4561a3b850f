// Scanner emulator: the device side of a docked pocket scanner in its cradle, from a JSON
// scenario. Written apart from the scanner library on purpose (its own frame reader and
// writer, its own command numbers): an emulator built from the host's code would agree with
// the host's mistakes. The wire format is docs/scanner-protocol.md.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ScanTimelineEvent {
    long atMs = 0;  // from the emulator's start
    // Instead of a time: once the host has made afterCount requests of the kind afterKind and
    // then sent nothing for quietMs, as an operator swaps scanners while the host pauses.
    std::string afterKind;
    long afterCount = 1;
    long quietMs = 0;
    bool docked = true;
    bool replacesPackets = false;  // a different scanner docks: its packets replace the old
    std::vector<std::vector<std::uint8_t>> packets;
    // The docked scanner's Device ID from this event on; none: it stays as it was.
    std::optional<std::vector<std::uint8_t>> deviceId;
};

struct ScanScenario {
    std::vector<std::uint8_t> deviceId{0x4B, 0x53, 0x37, 0x00, 0x12, 0x34, 0x56, 0x78};
    std::string swVersion = "V2.10";
    int protocol = 2;
    int systemStatus = 0;
    int asciiMode = 1;
    int rtcMode = 1;
    std::vector<std::uint8_t> clock{0, 0, 12, 1, 1, 24};  // s, min, h, day, month, year
    bool clockRuns = false;                               // advance the clock with real time
    bool docked = true;                                   // at start
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<ScanTimelineEvent> timeline;  // sorted by atMs; events with afterKind last
    // Fault per request kind ("presence", "info", "count", "packet", "clear", "get_time",
    // "set_time", "end"): "error" (device error status), "silent" (no reply), "garbage" (a frame
    // with a wrong check byte), "truncate" (the first half of the reply only), "wrong_command"
    // (a reply to another request), "noise" (junk bytes, then the right reply).
    std::map<std::string, std::string> faults;
    // Limits a kind's fault to these requests of the kind, counted from 1 ("fault_only":
    // {"presence": [3]} loses only the third presence reply); kinds not named: every request.
    std::map<std::string, std::vector<long>> faultOnly;
};

// Parses a scenario; false with a message on a malformed one.
bool scan_ParseScenario(const std::string& json, ScanScenario* out, std::string* error);
// The 4 stamp bytes for "YYYY-MM-DD HH:MM:SS" (years 2000-2063); false if malformed.
bool scan_StampBytes(const std::string& text, std::uint8_t out[4]);

class ScanDevice {
  public:
    explicit ScanDevice(ScanScenario scenario);

    // Bytes from the host at time nowMs (from start); returns the bytes to send back.
    std::string receive(const std::string& bytes, long nowMs);

    // What the host has done and what the device holds now.
    const std::vector<std::string>& requests() const { return requests_; }
    const std::vector<std::vector<std::uint8_t>>& packets() const { return packets_; }
    std::vector<std::uint8_t> clockAt(long nowMs) const;
    int clears() const { return clears_; }
    int ends() const { return ends_; }
    int badFrames() const { return badFrames_; }
    // Bytes that were no part of a request: before a start byte, or a start byte whose frame
    // did not check.
    long strayBytes() const { return strayBytes_; }
    bool docked() const { return docked_; }
    const std::vector<std::uint8_t>& deviceId() const { return deviceId_; }
    void advance(long nowMs);  // applies timeline events that are due
    // Applies one event now, as a test does that takes the scanner out or docks it at a step of
    // its own rather than at a time.
    void apply(const ScanTimelineEvent& event);
    // The operator scans a barcode: its packet is stored after the others (tests call it at a
    // point of their own instead of a time on the timeline).
    void scan(std::vector<std::uint8_t> packet) { packets_.push_back(std::move(packet)); }

  private:
    std::string answer(std::uint8_t command, const std::string& payload, long nowMs);

    ScanScenario sc_;
    std::size_t nextEvent_ = 0;
    bool docked_;
    std::vector<std::vector<std::uint8_t>> packets_;
    std::vector<std::uint8_t> deviceId_;
    std::vector<std::uint8_t> clockBase_;
    long lastRequestMs_ = 0;
    long clockSetAtMs_ = 0;
    std::string inbox_;
    std::vector<std::string> requests_;
    int clears_ = 0;
    int ends_ = 0;
    int badFrames_ = 0;
    long strayBytes_ = 0;
    std::map<std::string, long> served_;  // requests answered so far, per kind
};
