#include "handshake.h"

#include <cstdio>
#include <cstring>

#include "failure_note.h"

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

// What a failed wait of the handshake gives: HS_ABORTED when it ended because the engine is
// being aborted, else HS_FAILURE.
HandshakeResult failureOf(const SerialPort* port) {
    return urs_Cancelled(port) ? HS_ABORTED : HS_FAILURE;
}

// Raises an event; true when the engine is to stop.
bool stopAt(ProgressCallback callback, void* context, ProgressEvent type, int32_t argument) {
    return callback(context, type, argument, 0) == 0;
}

// Probes with "M" until the last byte of a burst is "U". HS_FAILURE when the budget is spent.
HandshakeResult probeUntilReady(void* context, SerialPort* port, uint32_t options,
                                ProgressCallback callback) {
    const int period = (options & OPT_FAST_PROBE) ? 10 : 300;
    int elapsed = 0;
    ReplyResult answer = REPLY_OTHER;  // no ready answer yet
    bool noticeSent = false;
    for (;;) {
        // A line that hung up will never answer: stop probing it at once.
        const int sent = urs_WriteString(port, "M");
        if (sent == URS_DEVICE_ERROR || sent == URS_CANCELLED) {
            if (sent == URS_DEVICE_ERROR)
                upd_NoteFailure("handshake: the line hung up while probing");
            return failureOf(port);
        }
        if (urs_PauseMs(port, period) != URS_SUCCESS) return HS_ABORTED;
        elapsed += period;
        while (urs_RxPending(port)) {
            answer = upd_ReadReady(port);
            if (urs_Cancelled(port) || stopAt(callback, context, PE_HANDSHAKING, 0))
                return HS_ABORTED;
        }
        if (elapsed > kNoAnswerNoticeMs && !noticeSent) {
            if (stopAt(callback, context, PE_NO_ANSWER_YET, 0)) return HS_ABORTED;
            noticeSent = true;
        }
        if (answer == REPLY_OK) return HS_READY;
        if (elapsed >= kProbeBudgetMs) {
            upd_NoteFailure("handshake: no ready answer \"U\" to %d probes in %d ms",
                            elapsed / period, elapsed);
            return HS_FAILURE;
        }
    }
}

// Asks for the offered rate up to three times. HS_READY with *offered set, HS_FAILURE when no
// rate answer came.
HandshakeResult queryOfferedRate(void* context, SerialPort* port, int32_t* offered,
                                 ProgressCallback callback) {
    ReplyResult last = REPLY_NONE;
    for (int attempt = 0; attempt < kRateQueries; ++attempt) {
        urs_WriteString(port, "D");
        ReplyResult r = upd_ReadOfferedRate(port, offered);
        if (urs_Cancelled(port) || stopAt(callback, context, PE_HANDSHAKING, 50)) return HS_ABORTED;
        if (r == REPLY_OK) return HS_READY;
        last = r;
    }
    if (port->lineLost)
        upd_NoteFailure(
            "handshake: the line hung up or the device went away during the rate "
            "queries");
    else
        upd_NoteFailure(
            "handshake: no rate answer J, K or M to %d rate queries \"D\" (the last got %s)",
            kRateQueries, last == REPLY_NONE ? "nothing within 1 s" : "another byte");
    return HS_FAILURE;
}

// True when the verdict on a command is OK; else notes what became of it.
bool acceptedOrNoted(const SerialPort* port, ReplyResult verdict, const char* what) {
    if (verdict == REPLY_OK) return true;
    const char* fate = verdict == REPLY_REFUSED ? "was refused with ERROR"
                       : port->lineLost ? "got no answer: the line hung up or the device went away"
                                        : "got no OK within 20 s";
    upd_NoteFailure("handshake: %s %s", what, fate);
    return false;
}

// Sends a setup command and waits for its OK. True when it was accepted.
bool setupCommand(SerialPort* port, const char* command, const char* name) {
    urs_WriteString(port, command);
    return acceptedOrNoted(port, upd_WaitReply(port), name);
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

ReplyResult upd_ReadReady(SerialPort* port) {
    int c = urs_ReadCharWithin(port, 1);
    if (c < 0) return REPLY_NONE;
    return c == 'U' ? REPLY_OK : REPLY_OTHER;
}

ReplyResult upd_ReadOfferedRate(SerialPort* port, int32_t* offeredRate) {
    // A loader that answers slower than the probe period gets more probes than it needed, and
    // its late "U" answers arrive after the rate query. They are no rate answer: skip them
    // within the second, or three of them would fail a handshake with a ready loader.
    urs_StartDeadline(port, 1);
    int c = urs_ReadChar(port);
    while (c == 'U') c = urs_ReadChar(port);
    urs_ClearDeadline(port);
    if (c < 0) return REPLY_NONE;
    for (const auto& o : kOfferedRates) {
        if (c == o.letter) {
            *offeredRate = o.rate;
            return REPLY_OK;
        }
    }
    return REPLY_OTHER;
}

void upd_SendRateSelect(SerialPort* port, int32_t rate) {
    int select = rate & 0xFF;  // no select byte in the protocol: the rate's low byte
    for (const auto& s : kSelectBytes)
        if (s.rate == rate) select = s.letter;
    urs_WriteChar(port, select);
}

ReplyResult upd_WaitReply(SerialPort* port) {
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
            return REPLY_REFUSED;
        }
        if (rm_Feed(&ok, c)) {
            urs_ClearDeadline(port);
            return REPLY_OK;
        }
    }
    urs_ClearDeadline(port);
    return REPLY_NONE;
}

HandshakeResult upd_Handshake(void* context, SerialPort* port, int32_t* rate, uint32_t options,
                              bool bootCode, char* firmwareVersion, ProgressCallback callback) {
    firmwareVersion[0] = '\0';
    setLine(port, (options & OPT_FAST_ENTRY) ? 115200 : 19200);
    if (urs_PauseMs(port, 1000) != URS_SUCCESS) return HS_ABORTED;
    urs_WriteString(port, "AT*FS\r");
    if (urs_PauseMs(port, 30) != URS_SUCCESS) return HS_ABORTED;
    if (options & OPT_FAST_ENTRY) setLine(port, 19200);
    if (stopAt(callback, context, PE_HANDSHAKING, 0)) return HS_ABORTED;

    HandshakeResult r = probeUntilReady(context, port, options, callback);
    if (r != HS_READY) return r;

    int32_t offered = 0;
    r = queryOfferedRate(context, port, &offered, callback);
    if (r != HS_READY) return r;
    if (offered < *rate) *rate = offered;

    upd_SendRateSelect(port, *rate);
    char select[48];
    std::snprintf(select, sizeof select, "the rate select for %d bit/s", static_cast<int>(*rate));
    if (!acceptedOrNoted(port, upd_WaitReply(port), select)) return failureOf(port);
    setLine(port, *rate);
    if (urs_PauseMs(port, 1000) != URS_SUCCESS) return HS_ABORTED;

    if (bootCode && (options & OPT_SEND_ATDPOFF) && !setupCommand(port, "ATDPOFF\r", "\"ATDPOFF\""))
        return failureOf(port);
    if (bootCode && (options & OPT_SEND_ATN) && !setupCommand(port, "ATN\r", "\"ATN\""))
        return failureOf(port);
    if (stopAt(callback, context, PE_HANDSHAKE_DONE, 0)) return HS_ABORTED;
    return HS_READY;
}
