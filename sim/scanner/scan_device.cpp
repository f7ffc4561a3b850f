/*
 * Simulates a scanner that answers a host over a framed byte protocol, driven by a JSON scenario.
 * scan_ParseScenario turns the JSON into a ScanScenario, and a ScanDevice built from it takes the
 * host's bytes through receive. receive buffers the bytes, cuts out checksummed frames and passes
 * each one to answer, which replies with the request's command + 0x80 and a leading status byte.
 * Timeline events can change the docked state, the packet list or the device id, either at a set
 * time or once the host has made enough requests of one kind. Scenario faults can then corrupt or
 * drop chosen replies.
 */
#include "scan_device.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Opens every frame in both directions; receive skips bytes until it finds this value.
const char kStart = '\x02';

// Request kinds by their command byte. Replies carry the request's byte + 0x80.
const std::map<int, std::string> kKinds = {
    {0x10, "presence"}, {0x11, "info"},     {0x12, "count"},    {0x13, "packet"},
    {0x14, "clear"},    {0x15, "get_time"}, {0x16, "set_time"}, {0x17, "end"},
};

// Status byte that starts every reply payload.
enum : char {
    kStatusOk = 0,
    kStatusEmpty = 1,
    kStatusBad = 2,
    kStatusFailed = 3,
    kStatusIndex = 4
};

// Layout is start, command, length, payload, checksum. The checksum makes command + length +
// payload + checksum ≡ 0 mod 256. For example, command 0x90 with payload {0, 1} totals 147, so the
// checksum is 109.
std::string frameOf(int command, const std::string& payload) {
    std::string f;
    f += kStart;
    f += static_cast<char>(command);
    f += static_cast<char>(payload.size());
    f += payload;
    int total = command + static_cast<int>(payload.size());
    for (unsigned char c : payload) total += c;
    f += static_cast<char>((256 - total % 256) % 256);
    return f;
}

// An array is taken byte by byte. An object becomes a leading 0, then the low byte of code, then
// the characters of data, then 4 packed stamp bytes if a stamp is given. Only the object form is
// capped at 254 bytes here.
bool bytesFrom(const json& v, std::vector<std::uint8_t>* out, std::string* error) {
    if (v.is_array()) {
        out->clear();
        for (const json& b : v) {
            // The range is checked as long long before the get<int>, so large values are rejected
            // rather than wrapped.
            if (!b.is_number_integer() || b.get<long long>() < 0 || b.get<long long>() > 255) {
                *error = "byte values must be 0-255";
                return false;
            }
            out->push_back(static_cast<std::uint8_t>(b.get<int>()));
        }
        return true;
    }
    if (v.is_object()) {  // {"code": 4, "data": "ABC", "stamp": "2024-03-05 14:30:15"}
        // Masking keeps only the low byte, so a code of 260 is stored as 4.
        out->assign({0, static_cast<std::uint8_t>(v.value("code", 0) & 0xFF)});
        std::string data = v.value("data", std::string());
        out->insert(out->end(), data.begin(), data.end());
        if (v.contains("stamp")) {
            std::uint8_t stamp[4];
            if (!v["stamp"].is_string() || !scan_StampBytes(v["stamp"].get<std::string>(), stamp)) {
                *error = "stamp must be \"YYYY-MM-DD HH:MM:SS\"";
                return false;
            }
            out->insert(out->end(), stamp, stamp + 4);
        }
        if (out->size() > 254) {
            *error = "a packet holds at most 254 bytes";
            return false;
        }
        return true;
    }
    *error = "expected an array of bytes or a packet object";
    return false;
}

// Returns at the first bad packet, so out may be left holding the packets parsed before it.
bool packetsFrom(const json& v, std::vector<std::vector<std::uint8_t>>* out, std::string* error) {
    if (!v.is_array()) {
        *error = "packets must be an array";
        return false;
    }
    out->clear();
    for (const json& p : v) {
        std::vector<std::uint8_t> bytes;
        if (!bytesFrom(p, &bytes, error)) return false;
        if (bytes.size() > 254) {
            *error = "a packet holds at most 254 bytes";
            return false;
        }
        out->push_back(std::move(bytes));
    }
    return true;
}

}  // namespace

// Packs 6 bits of year offset, then 4 of month, 5 of day, 5 of hour, 6 of minute and 6 of second
// into 32 bits. For example, 2024-03-05 14:30:15 becomes 0x60CAE78F, stored as 60 CA E7 8F.
bool scan_StampBytes(const std::string& text, std::uint8_t out[4]) {
    int y, mo, d, h, mi, s;
    char tail;
    // The trailing %c makes sscanf return 7 when anything follows the seconds, so only a result of
    // exactly 6 is accepted.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) !=
        6)
        return false;
    // The day is checked only against 1–31, not against the month's length.
    if (y < 2000 || y > 2063 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 ||
        s > 59 || h < 0 || mi < 0 || s < 0)
        return false;
    unsigned long v = static_cast<unsigned long>(y - 2000);
    v = (v << 4) | static_cast<unsigned long>(mo);
    v = (v << 5) | static_cast<unsigned long>(d);
    v = (v << 5) | static_cast<unsigned long>(h);
    v = (v << 6) | static_cast<unsigned long>(mi);
    v = (v << 6) | static_cast<unsigned long>(s);
    // Stores the most significant byte first.
    for (int i = 3; i >= 0; --i, v >>= 8) out[i] = static_cast<std::uint8_t>(v & 0xFF);
    return true;
}

// Parses without exceptions. Keys that are absent keep ScanScenario's defaults, and out is
// assigned only on full success.
bool scan_ParseScenario(const std::string& text, ScanScenario* out, std::string* error) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        *error = "scenario is not a JSON object";
        return false;
    }
    ScanScenario sc;
    try {
        if (j.contains("device_id") && !bytesFrom(j["device_id"], &sc.deviceId, error))
            return false;
        sc.swVersion = j.value("sw_version", sc.swVersion);
        sc.protocol = j.value("protocol", sc.protocol);
        sc.systemStatus = j.value("status", sc.systemStatus);
        sc.asciiMode = j.value("ascii_mode", sc.asciiMode);
        sc.rtcMode = j.value("rtc_mode", sc.rtcMode);
        sc.clockRuns = j.value("clock_runs", sc.clockRuns);
        sc.docked = j.value("docked", sc.docked);
        if (j.contains("clock")) {
            if (!bytesFrom(j["clock"], &sc.clock, error)) return false;
            if (sc.clock.size() != 6) {
                *error = "clock must be 6 bytes";
                return false;
            }
        }
        if (j.contains("packets") && !packetsFrom(j["packets"], &sc.packets, error)) return false;
        // An event with "after" waits for host requests, with after_count defaulting to 1. Any
        // other event needs at_ms; if it is missing, at() throws and the catch below reports it.
        if (j.contains("timeline")) {
            for (const json& e : j.at("timeline")) {
                ScanTimelineEvent ev;
                if (e.contains("after")) {
                    ev.afterKind = e.at("after").get<std::string>();
                    ev.afterCount = e.value("after_count", 1L);
                    ev.quietMs = e.value("quiet_ms", 0L);
                } else {
                    ev.atMs = e.at("at_ms").get<long>();
                }
                ev.docked = e.value("docked", true);
                if (e.contains("device_id")) {
                    ev.deviceId.emplace();
                    if (!bytesFrom(e["device_id"], &*ev.deviceId, error)) return false;
                }
                if (e.contains("packets")) {
                    ev.replacesPackets = true;
                    if (!packetsFrom(e["packets"], &ev.packets, error)) return false;
                }
                sc.timeline.push_back(std::move(ev));
            }
            // Timed events by time; the ones that wait for the host keep their order after them.
            std::stable_sort(sc.timeline.begin(), sc.timeline.end(),
                             [](const auto& a, const auto& b) {
                                 // Timed events sort before waiting ones, and timed events are
                                 // ordered by atMs. Two waiting events compare equal, so
                                 // stable_sort keeps them in file order.
                                 if (a.afterKind.empty() != b.afterKind.empty())
                                     return a.afterKind.empty();
                                 return a.afterKind.empty() && a.atMs < b.atMs;
                             });
        }
        if (j.contains("faults")) {
            for (const auto& [kind, fault] : j.at("faults").items()) {
                sc.faults[kind] = fault.get<std::string>();
            }
        }
        if (j.contains("fault_only")) {
            // Lists the 1-based request numbers per kind at which that kind's fault applies.
            for (const auto& [kind, numbers] : j.at("fault_only").items()) {
                sc.faultOnly[kind] = numbers.get<std::vector<long>>();
            }
        }
        // These limits keep the info reply's length byte from wrapping: 1 + 4 + 1 + 200 + 1 + 40 =
        // 247.
        const bool idTooLong = std::any_of(
            sc.timeline.begin(), sc.timeline.end(),
            [](const ScanTimelineEvent& e) { return e.deviceId && e.deviceId->size() > 200; });
        if (sc.deviceId.size() > 200 || idTooLong || sc.swVersion.size() > 40) {
            *error = "device_id or sw_version too long";
            return false;
        }
    } catch (const json::exception& e) {
        *error = e.what();
        return false;
    }
    *out = std::move(sc);
    return true;
}

// Copies the state that can change at run time; sc_ keeps the scenario as given.
ScanDevice::ScanDevice(ScanScenario scenario)
    : sc_(std::move(scenario)),
      docked_(sc_.docked),
      packets_(sc_.packets),
      deviceId_(sc_.deviceId),
      clockBase_(sc_.clock) {}

// Applies due events strictly in order and stops at the first one not yet due. Because every timed
// event sorts first, a waiting event also holds back any event after it.
void ScanDevice::advance(long nowMs) {
    while (nextEvent_ < sc_.timeline.size()) {
        const ScanTimelineEvent& next = sc_.timeline[nextEvent_];
        const bool due = next.afterKind.empty() ? next.atMs <= nowMs
                                                : served_[next.afterKind] >= next.afterCount &&
                                                      nowMs - lastRequestMs_ >= next.quietMs;
        if (!due) break;
        apply(sc_.timeline[nextEvent_++]);
    }
}

// docked_ is always overwritten, with true when the event did not name a value.
void ScanDevice::apply(const ScanTimelineEvent& event) {
    docked_ = event.docked;
    if (event.replacesPackets) packets_ = event.packets;
    if (event.deviceId) deviceId_ = *event.deviceId;
}

// Clock bytes are second, minute, hour, day, month and two-digit year. When the clock runs, whole
// seconds since the last set_time are added and timegm/gmtime_r normalise any rollover: 31st
// 23:59:30 plus 45 s becomes the 1st of the next month at 00:00:15.
std::vector<std::uint8_t> ScanDevice::clockAt(long nowMs) const {
    if (!sc_.clockRuns) return clockBase_;
    std::tm t{};
    t.tm_sec = clockBase_[0];
    t.tm_min = clockBase_[1];
    t.tm_hour = clockBase_[2];
    t.tm_mday = clockBase_[3];
    t.tm_mon = clockBase_[4] - 1;
    // tm_year counts from 1900, so 100 + yy gives 2000 + yy.
    t.tm_year = 100 + clockBase_[5];
    std::time_t when = timegm(&t) + (nowMs - clockSetAtMs_) / 1000;
    std::tm now{};
    gmtime_r(&when, &now);
    return {
        static_cast<std::uint8_t>(now.tm_sec),     static_cast<std::uint8_t>(now.tm_min),
        static_cast<std::uint8_t>(now.tm_hour),    static_cast<std::uint8_t>(now.tm_mday),
        static_cast<std::uint8_t>(now.tm_mon + 1), static_cast<std::uint8_t>(now.tm_year % 100)};
}

// A partial frame waits in inbox_ for later calls, and replies to several complete frames are
// joined in arrival order.
std::string ScanDevice::receive(const std::string& bytes, long nowMs) {
    advance(nowMs);
    inbox_ += bytes;
    std::string out;
    for (;;) {
        std::size_t at = inbox_.find(kStart);
        if (at == std::string::npos) {
            strayBytes_ += inbox_.size();
            inbox_.clear();
            break;
        }
        strayBytes_ += at;
        inbox_.erase(0, at);
        if (inbox_.size() < 3) break;
        // Start byte, command, length and checksum make 4 bytes, plus the payload length.
        std::size_t need = 4 + static_cast<unsigned char>(inbox_[2]);
        if (inbox_.size() < need) break;
        int total = 0;
        // Sums command through checksum, leaving out the start byte. A frame built like frameOf's
        // sums to 0 mod 256.
        for (std::size_t i = 1; i < need; ++i) total += static_cast<unsigned char>(inbox_[i]);
        if (total % 256 != 0) {
            ++badFrames_;  // not a request: look for the next start byte
            ++strayBytes_;
            // Only the start byte is dropped, so a start byte inside the rejected bytes can still
            // begin the next frame.
            inbox_.erase(0, 1);
            continue;
        }
        int command = static_cast<unsigned char>(inbox_[1]);
        std::string payload = inbox_.substr(3, need - 4);
        inbox_.erase(0, need);
        out += answer(command, payload, nowMs);
        // advance runs only at the start of receive, so an event triggered by this request takes
        // effect on a later call.
        lastRequestMs_ = nowMs;
    }
    return out;
}

// Every request is recorded and counted under its name before the fault is decided, including
// unknown commands, which are counted as "unknown".
std::string ScanDevice::answer(std::uint8_t command, const std::string& payload, long nowMs) {
    auto kind = kKinds.find(command);
    std::string name = kind == kKinds.end() ? "unknown" : kind->second;
    requests_.push_back(name);
    std::string fault;
    if (auto f = sc_.faults.find(name); f != sc_.faults.end()) fault = f->second;
    // number is this request's 1-based count for its kind. With a fault_only entry, the fault
    // stays only when number is listed.
    const long number = ++served_[name];
    if (auto only = sc_.faultOnly.find(name);
        only != sc_.faultOnly.end() &&
        std::find(only->second.begin(), only->second.end(), number) == only->second.end()) {
        fault.clear();
    }
    const int replyCommand = command + 0x80;

    // Precedence runs: the error fault, then unknown command, then presence (answered even when
    // undocked), then the empty status for every other kind while undocked.
    std::string reply(1, kStatusOk);
    if (fault == "error") {
        reply[0] = kStatusFailed;
    } else if (kind == kKinds.end()) {
        reply[0] = kStatusBad;
    } else if (name == "presence") {
        reply += static_cast<char>(docked_ ? 1 : 0);
    } else if (!docked_) {
        reply[0] = kStatusEmpty;
    } else if (name == "info") {
        reply += static_cast<char>(sc_.protocol);
        reply += static_cast<char>(sc_.systemStatus);
        reply += static_cast<char>(sc_.asciiMode);
        reply += static_cast<char>(sc_.rtcMode);
        reply += static_cast<char>(deviceId_.size());
        reply.append(deviceId_.begin(), deviceId_.end());
        reply += static_cast<char>(sc_.swVersion.size());
        reply += sc_.swVersion;
    } else if (name == "count") {
        reply += static_cast<char>((packets_.size() >> 8) & 0xFF);
        reply += static_cast<char>(packets_.size() & 0xFF);
    } else if (name == "packet") {
        if (payload.size() != 2) {
            reply[0] = kStatusBad;
        } else {
            // The index is big-endian: payload {0x01, 0x02} asks for packet 258.
            std::size_t index = (static_cast<unsigned char>(payload[0]) << 8) |
                                static_cast<unsigned char>(payload[1]);
            if (index >= packets_.size())
                reply[0] = kStatusIndex;
            else
                reply.append(packets_[index].begin(), packets_[index].end());
        }
    } else if (name == "clear") {
        packets_.clear();
        ++clears_;
    } else if (name == "get_time") {
        std::vector<std::uint8_t> c = clockAt(nowMs);
        reply.append(c.begin(), c.end());
    } else if (name == "set_time") {
        if (payload.size() != 6) {
            reply[0] = kStatusBad;
        } else {
            // The six bytes are stored without checking, and a running clock counts from this
            // moment.
            clockBase_.assign(payload.begin(), payload.end());
            clockSetAtMs_ = nowMs;
        }
    } else if (name == "end") {
        ++ends_;
    }

    // Faults act only on the reply, after the request's effects, so a silent clear still empties
    // the packets.
    std::string frame = frameOf(replyCommand, reply);
    if (fault == "silent") return {};
    if (fault == "garbage") {
        // Flipping checksum bits makes the frame fail its sum, and two junk bytes are put in front
        // of it.
        frame.back() = static_cast<char>(frame.back() ^ 0x5A);
        return "\xFF\x13" + frame;
    }
    // A 6-byte frame is cut to its first 3 bytes.
    if (fault == "truncate") return frame.substr(0, frame.size() / 2);
    // The checksum stays valid but the command's low bit is flipped, so 0x93 comes back as 0x92.
    if (fault == "wrong_command") return frameOf(replyCommand ^ 0x01, reply);
    // The explicit length of 8 keeps the embedded zero byte in the string.
    if (fault == "noise") return std::string("\xFF\x00\x7E junk", 8) + frame;
    return frame;
}
