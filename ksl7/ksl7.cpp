// Stand-in scanner library: the operations of ksl7.h over a cradle on a COM port, speaking the
// framed protocol of docs/scanner-protocol.md.
#include "ksl7.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com_name.h"
#include "deadline.h"
#include "ksl7_codes.h"
#include "ksl7_frame.h"
#include "ksl7_link.h"
#include "ksl7_poll_timer.h"
#include "ksl7_results.h"

namespace {

namespace fr = ksl7frame;

constexpr const char* kVersion = "1.0.0";
constexpr int kWriteTimeoutMs = 1000;
constexpr int kReplyTimeoutMs = 1000;  // a whole reply frame, from the end of the request
// The presence request goes out from the caller's event loop: it is written without waiting and
// its reply is collected at the next tick, or, when another request comes first, awaited at
// most this long from its sending.
constexpr int kPresenceTimeoutMs = 200;
constexpr unsigned kPollIntervalMs = 500;
// Silence of the cradle for this many ticks in a row counts as "no scanner"; a single lost
// reply changes nothing, so a scanner that stays docked is not reported twice.
constexpr int kLostRepliesForGone = 3;

// The presence request sent at one tick and answered by the next.
struct Presence {
    bool awaited = false;  // sent, reply not yet taken
    Deadline answerBy{};   // kPresenceTimeoutMs after the sending
    fr::Decoder decoder;
    bool settled = false;  // a reply taken early, kept for the next tick
    int answer = 0;        // 1 docked, 0 not, negative: no usable reply
};

struct Library {
    std::recursive_mutex mutex;
    std::unique_ptr<Ksl7Link> link;
    std::vector<std::vector<std::uint8_t>> packets;  // from the last ksl7ReadData

    // Automatic mode: ticks come from the event loop of the thread that called ksl7StartPolling.
    std::unique_ptr<Ksl7PollTimer> pollTimer;
    ksl7Callback callback = nullptr;
    bool armed = false;
    bool wasDocked = false;
    bool dockPending = false;  // a docking not yet reported
    int lostReplies = 0;       // presence requests in a row without a usable reply
    Presence presence;
};

Library& lib() {
    static Library l;
    return l;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// The reply data after the status byte, or the failure the reply stands for.
int replyResult(const fr::Decoder& decoder, std::uint8_t command,
                std::vector<std::uint8_t>* reply) {
    const auto& data = decoder.data();
    if (decoder.command() != (command | fr::kReplyBit) || data.empty()) return KSL7_EFRAME;
    switch (data[0]) {
        case fr::kOk:
            reply->assign(data.begin() + 1, data.end());
            return KSL7_OK;
        case fr::kNoScanner:
            return KSL7_ENOSCANNER;
        default:
            return KSL7_EDEVICE;
    }
}

// Reads the presence reply: whatever has come, waiting at most waitMs for the rest. Afterwards
// no presence request is awaited any more.
int collectPresence(Library& l, int waitMs) {
    Presence& p = l.presence;
    if (!p.awaited) return KSL7_ETIMEOUT;
    p.awaited = false;
    if (!l.link) return KSL7_ENOPORT;
    const Deadline deadline = deadline_In(waitMs);
    std::uint8_t buf[64];
    for (;;) {
        const int n = l.link->readSome(buf, sizeof buf, deadline_Slice(deadline, INT_MAX));
        if (n < 0) return KSL7_EIO;
        if (n == 0) return KSL7_ETIMEOUT;
        for (int i = 0; i < n; ++i) {
            const fr::Decoder::State s = p.decoder.push(buf[i]);
            if (s == fr::Decoder::State::kNeedMore) continue;
            if (s == fr::Decoder::State::kBadCheck) return KSL7_EFRAME;
            std::vector<std::uint8_t> r;
            const int rc = replyResult(p.decoder, fr::kPresence, &r);
            if (rc != KSL7_OK) return rc;
            return r.size() == 1 ? (r[0] != 0 ? 1 : 0) : KSL7_EFRAME;
        }
    }
}

// Another request is about to go out: its reply must not be mistaken for the presence reply,
// nor the other way round, so the awaited one is taken first and kept for the next tick.
void settlePresence(Library& l) {
    if (!l.presence.awaited) return;
    l.presence.answer = collectPresence(l, deadline_MsLeft(l.presence.answerBy));
    l.presence.settled = true;
}

// The answer to the presence request of the last tick: 1, 0, or negative when it was lost.
int takePresenceAnswer(Library& l) {
    if (l.presence.settled) {
        l.presence.settled = false;
        return l.presence.answer;
    }
    return collectPresence(l, 0);
}

// Sends a presence request without waiting: a tick must never hold up the caller's event loop.
void sendPresence(Library& l) {
    Presence& p = l.presence;
    p = Presence{};
    if (!l.link) {
        p.settled = true;
        p.answer = KSL7_ENOPORT;
        return;
    }
    l.link->discardInput();
    const std::vector<std::uint8_t> frame = fr::encode(fr::kPresence, nullptr, 0);
    if (!l.link->writeAll(frame.data(), frame.size(), 0)) {
        p.settled = true;
        p.answer = KSL7_EIO;
        return;
    }
    p.awaited = true;
    p.answerBy = deadline_In(kPresenceTimeoutMs);
}

// One request and its reply. On success reply holds the reply's data after the status byte.
int exchange(Library& l, std::uint8_t command, const std::vector<std::uint8_t>& request,
             std::vector<std::uint8_t>* reply, int timeoutMs = kReplyTimeoutMs) {
    if (!l.link) return KSL7_ENOPORT;
    settlePresence(l);
    l.link->discardInput();
    std::vector<std::uint8_t> frame = fr::encode(command, request.data(), request.size());
    if (!l.link->writeAll(frame.data(), frame.size(), kWriteTimeoutMs)) return KSL7_EIO;
    const Deadline deadline = deadline_In(timeoutMs);
    fr::Decoder decoder;
    std::uint8_t buf[256];
    for (;;) {
        const int left = deadline_MsLeft(deadline);
        if (left <= 0) return KSL7_ETIMEOUT;
        int n = l.link->readSome(buf, sizeof buf, left);
        if (n < 0) return KSL7_EIO;
        for (int i = 0; i < n; ++i) {
            fr::Decoder::State s = decoder.push(buf[i]);
            if (s == fr::Decoder::State::kNeedMore) continue;
            if (s == fr::Decoder::State::kBadCheck) return KSL7_EFRAME;
            return replyResult(decoder, command, reply);
        }
    }
}

// The cradle's INFO reply, taken apart.
struct Info {
    int protocol = 0, status = 0, ascii = 0, rtc = 0;
    std::vector<std::uint8_t> id;
    std::vector<std::uint8_t> sw;
};

int queryInfo(Library& l, Info* info) {
    std::vector<std::uint8_t> r;
    int rc = exchange(l, fr::kInfo, {}, &r);
    if (rc != KSL7_OK) return rc;
    // protocol, status, ascii, rtc, id length, id bytes, sw length, sw text
    if (r.size() < 6) return KSL7_EFRAME;
    std::size_t idLen = r[4];
    if (r.size() < 5 + idLen + 1) return KSL7_EFRAME;
    std::size_t swLen = r[5 + idLen];
    if (r.size() != 6 + idLen + swLen) return KSL7_EFRAME;
    info->protocol = r[0];
    info->status = r[1];
    info->ascii = r[2];
    info->rtc = r[3];
    info->id.assign(r.begin() + 5, r.begin() + 5 + static_cast<long>(idLen));
    info->sw.assign(r.begin() + 6 + static_cast<long>(idLen), r.end());
    return KSL7_OK;
}

template <typename Field>
int infoField(Field field) {
    Library& l = lib();
    Lock lock(l.mutex);
    Info info;
    int rc = queryInfo(l, &info);
    return rc == KSL7_OK ? field(info) : rc;
}

int simpleCommand(std::uint8_t command) {
    Library& l = lib();
    Lock lock(l.mutex);
    std::vector<std::uint8_t> r;
    return exchange(l, command, {}, &r);
}

// Takes one presence answer into the docking state; returns the callback to call, if any.
ksl7Callback noteAnswer(Library& l, int answer) {
    bool docked = answer == 1;
    if (answer < 0) {
        if (++l.lostReplies < kLostRepliesForGone) return nullptr;  // unknown: nothing changes
    } else {
        l.lostReplies = 0;
    }
    if (docked && !l.wasDocked) l.dockPending = true;
    if (!docked) {
        // Left before it could be reported, or after it was: either way the next docking is a
        // new one. Arming here keeps automatic mode alive when a callback found nothing to
        // read and so did not re-arm.
        l.dockPending = false;
        l.armed = true;
    }
    l.wasDocked = docked;
    if (!(l.dockPending && l.armed && l.callback)) return nullptr;
    l.dockPending = false;
    l.armed = false;  // until ksl7Rearm
    return l.callback;
}

void pollTick(void*) {
    Library& l = lib();
    ksl7Callback call = nullptr;
    {
        Lock lock(l.mutex);
        if (!l.pollTimer) return;  // stopped from another thread just now
        call = noteAnswer(l, takePresenceAnswer(l));
        if (call == nullptr) sendPresence(l);
    }
    if (call == nullptr) return;
    // Without the lock: the callback calls the library again, and may stop the polling.
    call();
    Lock lock(l.mutex);
    if (l.pollTimer && !l.presence.awaited && !l.presence.settled) sendPresence(l);
}

void resetPresence(Library& l) {
    l.presence = Presence{};
    l.lostReplies = 0;
}

void stopPolling(Library& l) {
    l.pollTimer.reset();
    l.callback = nullptr;
    // A presence request still on its way stays awaited: the next exchange takes its reply
    // first, so that it is never read as the reply to that exchange's own request.
    const bool inFlight = l.presence.awaited;
    const Deadline answerBy = l.presence.answerBy;
    resetPresence(l);
    l.presence.awaited = inFlight;
    l.presence.answerBy = answerBy;
}

}  // namespace

extern "C" {

int KSL7_CALL ksl7Init(int port) {
    Library& l = lib();
    Lock lock(l.mutex);
    // Switching ports: the old one goes even when the new one cannot be used, so a failed
    // Init never leaves the caller talking to a port it no longer believes open.
    l.link.reset();
    l.packets.clear();
    resetPresence(l);
    l.wasDocked = false;  // whatever the new port's cradle holds is a docking
    if (port < 0 || port >= INT_MAX) return KSL7_EARG;
    const std::string path = com_SystemPath(port + 1);
    if (path.empty()) return KSL7_EOPEN;
    // A held port gets a code of its own: the user can free it, unlike a missing one.
    bool held = false;
    l.link = ksl7link_Open(path.c_str(), &held);
    if (l.link) return KSL7_OK;
    return held ? KSL7_EBUSY : KSL7_EOPEN;
}

int KSL7_CALL ksl7GetDllVersion(char* text, int capacity) {
    if (text == nullptr || capacity < 1) return KSL7_EARG;
    std::size_t n = std::min(std::strlen(kVersion), static_cast<std::size_t>(capacity) - 1);
    std::memcpy(text, kVersion, n);
    text[n] = '\0';
    return KSL7_OK;
}

int KSL7_CALL ksl7SetDebugMode(int) {
    return KSL7_OK;
}

int KSL7_CALL ksl7ReadData(void) {
    Library& l = lib();
    Lock lock(l.mutex);
    l.packets.clear();
    std::vector<std::uint8_t> r;
    int rc = exchange(l, fr::kCount, {}, &r);
    if (rc != KSL7_OK) return rc;
    if (r.size() != 2) return KSL7_EFRAME;
    int count = (r[0] << 8) | r[1];
    std::vector<std::vector<std::uint8_t>> packets;
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> packet;
        rc = exchange(l, fr::kPacket,
                      {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0xFF)},
                      &packet);
        if (rc != KSL7_OK) return rc;
        packets.push_back(std::move(packet));
    }
    l.packets = std::move(packets);
    return count;
}

int KSL7_CALL ksl7GetPacket(unsigned char* packet, int index, int capacity) {
    const bool lengthOnly = packet == nullptr && capacity == 0;
    if (!lengthOnly && (packet == nullptr || capacity < 1)) return KSL7_EARG;
    Library& l = lib();
    Lock lock(l.mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= l.packets.size()) return KSL7_EARG;
    const auto& p = l.packets[static_cast<std::size_t>(index)];
    if (lengthOnly) return static_cast<int>(p.size());
    std::size_t n = std::min(p.size(), static_cast<std::size_t>(capacity));  // cut to fit
    if (n > 0) std::memcpy(packet, p.data(), n);
    return static_cast<int>(n);
}

int KSL7_CALL ksl7GetDeviceId(unsigned char* id, int capacity) {
    if (id == nullptr || capacity < 1) return KSL7_EARG;
    return infoField([&](const Info& info) {
        std::size_t n = std::min(info.id.size(), static_cast<std::size_t>(capacity));
        if (n > 0) std::memcpy(id, info.id.data(), n);
        return static_cast<int>(n);
    });
}

int KSL7_CALL ksl7GetSwVersion(char* text, int capacity) {
    if (text == nullptr || capacity < 1) return KSL7_EARG;
    return infoField([&](const Info& info) {
        // Text ends at the first zero the cradle sent, and within the capacity.
        auto end = std::find(info.sw.begin(), info.sw.end(), std::uint8_t{0});
        std::size_t n = std::min(static_cast<std::size_t>(end - info.sw.begin()),
                                 static_cast<std::size_t>(capacity) - 1);
        if (n > 0) std::memcpy(text, info.sw.data(), n);
        text[n] = '\0';
        return static_cast<int>(n);
    });
}

int KSL7_CALL ksl7GetProtocol(void) {
    return infoField([](const Info& i) { return i.protocol; });
}
int KSL7_CALL ksl7GetSystemStatus(void) {
    return infoField([](const Info& i) { return i.status; });
}
int KSL7_CALL ksl7GetASCIIMode(void) {
    return infoField([](const Info& i) { return i.ascii; });
}
int KSL7_CALL ksl7GetRTCMode(void) {
    return infoField([](const Info& i) { return i.rtc; });
}

int KSL7_CALL ksl7GetCodeType(int codeType, char* name, int capacity) {
    if (name == nullptr || capacity < 1) return KSL7_EARG;
    const char* text = ksl7codes_Name(codeType);
    std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(capacity) - 1);
    std::memcpy(name, text, n);
    name[n] = '\0';
    return ksl7codes_Index(codeType);
}

int KSL7_CALL ksl7TimeStamp2Str(const unsigned char* stamp, char* text, int capacity) {
    if (text == nullptr || capacity < 1) return KSL7_EARG;
    text[0] = '\0';
    if (stamp == nullptr) return KSL7_EARG;
    Ksl7Stamp s = ksl7codes_DecodeStamp(stamp);
    if (!ksl7codes_StampValid(s)) return KSL7_EARG;
    char full[20];
    ksl7codes_StampText(s, full);
    std::size_t n = std::min(std::strlen(full), static_cast<std::size_t>(capacity) - 1);
    std::memcpy(text, full, n);
    text[n] = '\0';
    return static_cast<int>(n);
}

int KSL7_CALL ksl7ClearData(void) {
    Library& l = lib();
    Lock lock(l.mutex);
    std::vector<std::uint8_t> r;
    int rc = exchange(l, fr::kClear, {}, &r);
    if (rc == KSL7_OK) l.packets.clear();
    return rc;
}

int KSL7_CALL ksl7GetTime(unsigned char* clock) {
    if (clock == nullptr) return KSL7_EARG;
    Library& l = lib();
    Lock lock(l.mutex);
    std::vector<std::uint8_t> r;
    int rc = exchange(l, fr::kGetTime, {}, &r);
    if (rc != KSL7_OK) return rc;
    if (r.size() != 6) return KSL7_EFRAME;
    std::memcpy(clock, r.data(), 6);
    return KSL7_OK;
}

int KSL7_CALL ksl7SetTime(unsigned char* clock) {
    if (clock == nullptr || !ksl7codes_ClockValid(clock)) return KSL7_EARG;
    Library& l = lib();
    Lock lock(l.mutex);
    std::vector<std::uint8_t> r;
    return exchange(l, fr::kSetTime, std::vector<std::uint8_t>(clock, clock + 6), &r);
}

int KSL7_CALL ksl7StartPolling(ksl7Callback callback) {
    if (callback == nullptr) return KSL7_EARG;
    Library& l = lib();
    Lock lock(l.mutex);
    if (!l.link) return KSL7_ENOPORT;
    // Started first: without an event loop on this thread nothing changes, not even a polling
    // that runs already.
    std::unique_ptr<Ksl7PollTimer> timer = ksl7timer_Start(kPollIntervalMs, pollTick, nullptr);
    if (!timer) return KSL7_ENOLOOP;
    stopPolling(l);
    l.pollTimer = std::move(timer);
    l.callback = callback;
    l.armed = true;
    l.wasDocked = false;  // a scanner already docked counts as a docking
    l.dockPending = false;
    sendPresence(l);  // answered by the first tick
    return KSL7_OK;
}

int KSL7_CALL ksl7StopPolling(void) {
    Library& l = lib();
    Lock lock(l.mutex);
    stopPolling(l);
    return KSL7_OK;
}

int KSL7_CALL ksl7GetCTS(void) {
    Library& l = lib();
    Lock lock(l.mutex);
    if (!l.link) return KSL7_ENOPORT;
    int c = l.link->cts();
    return c < 0 ? KSL7_ENOTAVAIL : c;
}

int KSL7_CALL ksl7EndExchange(void) {
    return simpleCommand(fr::kEnd);
}

int KSL7_CALL ksl7Rearm(void) {
    Library& l = lib();
    Lock lock(l.mutex);
    l.armed = true;
    return KSL7_OK;
}

}  // extern "C"
