#include "handshake.h"

#include <cstring>

namespace {

constexpr int kProbeBudgetMs = 15000;
constexpr int kNoAnswerNoticeMs = 7500;
constexpr int kRateQueries = 3;
constexpr int kReplySeconds = 20;

const struct {
    int32_t rate;
    char letter;
} kOfferedRates[] = {{19200, 'J'}, {38400, 'K'}, {115200, 'M'}};

const struct {
    int32_t rate;
    char letter;
} kSelectBytes[] = {{9600, 'I'}, {19200, 'J'}, {38400, 'K'}, {57600, 'L'}, {115200, 'M'}};

void setLine(SerialPort* port, int32_t rate) {
    urs_SetUart(port, rate, 8, 0, 0);
}

// What a failed wait of the handshake gives: 2 when it ended because the engine is being
// aborted, else 1.
int failureOf(const SerialPort* port) {
    return urs_Cancelled(port) ? 2 : 1;
}

// Raises an event; true when the engine is to stop.
bool stopAt(ProgressCallback callback, void* context, int32_t type, int32_t argument) {
    return callback(context, type, argument, 0) == 0;
}

// Probes with "M" until the last byte of a burst is "U". 0 ready, 1 budget spent, 2 stop.
int probeUntilReady(void* context, SerialPort* port, uint32_t options, ProgressCallback callback) {
    const int period = (options & OPT_FAST_PROBE) ? 10 : 300;
    int elapsed = 0;
    int answer = 2;
    bool noticeSent = false;
    for (;;) {
        // A line that hung up will never answer: stop probing it at once.
        const int sent = urs_WriteString(port, "M");
        if (sent == -4 || sent == URS_CANCELLED) return failureOf(port);
        if (urs_PauseMs(port, period) != 0) return 2;
        elapsed += period;
        while (urs_RxPending(port)) {
            answer = upd_ReadReady(port);
            if (urs_Cancelled(port) || stopAt(callback, context, PE_HANDSHAKING, 0)) return 2;
        }
        if (elapsed > kNoAnswerNoticeMs && !noticeSent) {
            if (stopAt(callback, context, PE_NO_ANSWER_YET, 0)) return 2;
            noticeSent = true;
        }
        if (answer == 0) return 0;
        if (elapsed >= kProbeBudgetMs) return 1;
    }
}

// Asks for the offered rate up to three times. 0 with *offered set, 1 no answer, 2 stop.
int queryOfferedRate(void* context, SerialPort* port, int32_t* offered, ProgressCallback callback) {
    for (int attempt = 0; attempt < kRateQueries; ++attempt) {
        urs_WriteString(port, "D");
        int r = upd_ReadOfferedRate(port, offered);
        if (urs_Cancelled(port) || stopAt(callback, context, PE_HANDSHAKING, 50)) return 2;
        if (r == 0) return 0;
    }
    return 1;
}

// Sends a setup command and waits for its OK. True when it was accepted.
bool setupCommand(SerialPort* port, const char* command) {
    urs_WriteString(port, command);
    return upd_WaitReply(port) == 0;
}

}  // namespace

void rm_Init(ReplyMatcher* matcher, const char* pattern) {
    matcher->patternStart = pattern;
    matcher->nextExpected = pattern;
}

int rm_Feed(ReplyMatcher* matcher, int byte) {
    const char* pattern = matcher->patternStart;
    if (*matcher->nextExpected == '\0') return 1;
    const char b = static_cast<char>(byte);
    const int k = static_cast<int>(matcher->nextExpected - pattern);
    if (pattern[k] == b) {
        ++matcher->nextExpected;
        return *matcher->nextExpected == '\0' ? 1 : 0;
    }
    // Longest prefix of the pattern that ends the matched text followed by b.
    for (int j = k - 1; j >= 0; --j) {
        if (pattern[j] == b && std::memcmp(pattern, pattern + k - j, static_cast<size_t>(j)) == 0) {
            matcher->nextExpected = pattern + j + 1;
            return 0;
        }
    }
    matcher->nextExpected = pattern;
    return 0;
}

int upd_ReadReady(SerialPort* port) {
    int c = urs_ReadCharWithin(port, 1);
    if (c < 0) return 1;
    return c == 'U' ? 0 : 2;
}

int upd_ReadOfferedRate(SerialPort* port, int32_t* offeredRate) {
    // A loader that answers slower than the probe period gets more probes than it needed, and
    // its late "U" answers arrive after the rate query. They are no rate answer: skip them
    // within the second, or three of them would fail a handshake with a ready loader.
    urs_StartDeadline(port, 1);
    int c = urs_ReadChar(port);
    while (c == 'U') c = urs_ReadChar(port);
    urs_ClearDeadline(port);
    if (c < 0) return 1;
    for (const auto& o : kOfferedRates) {
        if (c == o.letter) {
            *offeredRate = o.rate;
            return 0;
        }
    }
    return 2;
}

void upd_SendRateSelect(SerialPort* port, int32_t rate) {
    int select = rate & 0xFF;  // no select byte in the protocol: the rate's low byte
    for (const auto& s : kSelectBytes)
        if (s.rate == rate) select = s.letter;
    urs_WriteChar(port, select);
}

int upd_WaitReply(SerialPort* port) {
    urs_StartDeadline(port, kReplySeconds);
    ReplyMatcher error;
    ReplyMatcher ok;
    rm_Init(&error, "ERROR\r\n");
    rm_Init(&ok, "OK\r\n");
    for (;;) {
        int c = urs_ReadChar(port);
        // A device error (the port went away) cannot bring a verdict any more: reading on
        // would only spin until the deadline.
        if (c < 0) break;
        if (rm_Feed(&error, c)) {
            urs_ClearDeadline(port);
            return 3;
        }
        if (rm_Feed(&ok, c)) {
            urs_ClearDeadline(port);
            return 0;
        }
    }
    urs_ClearDeadline(port);
    return 1;
}

int upd_Handshake(void* context, SerialPort* port, int32_t* rate, uint32_t options, bool bootCode,
                  char* firmwareVersion, ProgressCallback callback) {
    firmwareVersion[0] = '\0';
    setLine(port, (options & OPT_FAST_ENTRY) ? 115200 : 19200);
    if (urs_PauseMs(port, 1000) != 0) return 2;
    urs_WriteString(port, "AT*FS\r");
    if (urs_PauseMs(port, 30) != 0) return 2;
    if (options & OPT_FAST_ENTRY) setLine(port, 19200);
    if (stopAt(callback, context, PE_HANDSHAKING, 0)) return 2;

    int r = probeUntilReady(context, port, options, callback);
    if (r != 0) return r;

    int32_t offered = 0;
    r = queryOfferedRate(context, port, &offered, callback);
    if (r != 0) return r;
    if (offered < *rate) *rate = offered;

    upd_SendRateSelect(port, *rate);
    if (upd_WaitReply(port) != 0) return failureOf(port);
    setLine(port, *rate);
    if (urs_PauseMs(port, 1000) != 0) return 2;

    if (bootCode && (options & OPT_SEND_ATDPOFF) && !setupCommand(port, "ATDPOFF\r"))
        return failureOf(port);
    if (bootCode && (options & OPT_SEND_ATN) && !setupCommand(port, "ATN\r"))
        return failureOf(port);
    if (stopAt(callback, context, PE_HANDSHAKE_DONE, 0)) return 2;
    return 0;
}
