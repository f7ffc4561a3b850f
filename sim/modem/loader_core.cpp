/*
 * Emulates the modem's side of the loader protocol one byte at a time. receive() dispatches on the
 * state: AT mode until "AT*FS\r", then M probes answered with U, a D rate query answered with the
 * offered letter, a select letter, then loader commands, where ATFLP opens a block frame of a
 * 5-byte header, data and an XOR checksum. Replies collect in out_ until takeOutput(). Every step
 * is logged through note(), which collapses repeats, and rule breaks are also listed as
 * violations. Options inject faults and decide whether a wrong line rate is only recorded or also
 * refused. Accepted blocks go into a growing flash image that report() hands out with the counters
 * and the log.
 */
#include "loader_core.h"

#include <algorithm>
#include <cstdio>

namespace {

// The modem's own view of the rate letters; kept here so the emulator never borrows the host's.
struct RateLetter {
    char letter;
    int rate;
};
// Letters the host may select, and the smaller set the modem may offer. rateOf gives 0 for a
// letter not in the table, for example 'L' in kOfferLetters, and callers treat 0 as no rate.
constexpr RateLetter kSelectLetters[] = {
    {'I', 9600}, {'J', 19200}, {'K', 38400}, {'L', 57600}, {'M', 115200}};
constexpr RateLetter kOfferLetters[] = {{'J', 19200}, {'K', 38400}, {'M', 115200}};

template <std::size_t N>
int rateOf(const RateLetter (&table)[N], char letter) {
    for (const auto& r : table)
        if (r.letter == letter) return r.rate;
    return 0;
}

// onAtMode accepts the entry only when this many bytes in a row arrived at an entry rate.
constexpr int kEntryLength = 6;      // "AT*FS\r"
constexpr int kCommandRate = 19200;  // probing, rate query and select run at this rate
constexpr int kFastEntryRate = 115200;
// A block length must be a nonzero multiple of kBlockUnit up to kMaxBlock; kBlockUnit is also the
// page size counted in pageWrites_.
constexpr int kMaxBlock = 4096;
constexpr int kBlockUnit = 128;
constexpr std::uint32_t kSector = 0x4000;
constexpr std::size_t kMaxLine = 64;  // command text kept; longer lines keep their tail

// Escapes CR, LF and backslash and writes other non-printable bytes as \xNN, so that a logged line
// shows every byte unambiguously.
std::string printable(const std::string& bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c == '\r')
            s += "\\r";
        else if (c == '\n')
            s += "\\n";
        else if (c == '\\')
            s += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            s += static_cast<char>(c);
        else {
            // Eight bytes hold "\xNN" and its terminator.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s;
}

// 0 means either entry rate is accepted, matching entryRateOk.
std::string entryRateText(int entryRate) {
    return entryRate != 0 ? std::to_string(entryRate) : "19200 or 115200";
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

LoaderCore::LoaderCore(int com, const ModemPortOptions& options) : com_(com), opt_(options) {
    rep_.com = com;
}

void LoaderCore::send(const std::string& bytes) {
    out_ += bytes;
}

// Swapping empties out_, so each reply byte is handed out once.
std::string LoaderCore::takeOutput() {
    std::string out;
    out.swap(out_);
    return out;
}

// A note identical to the last one only bumps repeats_; the next different note first writes the
// count. The stamp is seconds with milliseconds, so 1234 ms gives "1.234" right-aligned in ten
// columns.
void LoaderCore::note(std::int64_t nowMs, const std::string& text) {
    if (text == lastNote_) {
        ++repeats_;
        return;
    }
    if (repeats_ > 0) log_ += "           (same " + std::to_string(repeats_) + " more times)\n";
    repeats_ = 0;
    lastNote_ = text;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%10.3f ", static_cast<double>(nowMs) / 1000.0);
    log_ += stamp + text + "\n";
}

void LoaderCore::violation(std::int64_t nowMs, const std::string& text) {
    rep_.violations.push_back(text);
    note(nowMs, "VIOLATION " + text);
}

// Always true when rate checks are off; false only for a checked mismatch, which is also recorded
// as a violation.
bool LoaderCore::rateOk(int hostRate, int want, std::int64_t nowMs, const char* what) {
    if (!opt_.checkRates || hostRate == want) return true;
    violation(nowMs, std::string(what) + " at " + std::to_string(hostRate) + ", expected " +
                         std::to_string(want));
    return false;
}

bool LoaderCore::entryRateOk(int hostRate) const {
    if (opt_.entryRate != 0) return hostRate == opt_.entryRate;
    return hostRate == kCommandRate || hostRate == kFastEntryRate;
}

// The command is recorded even when it is refused; a refusal needs both checkRates and
// refuseOnBadRate.
bool LoaderCore::loaderEntry(int hostRate, std::int64_t nowMs, bool rateBad) {
    rep_.commands.push_back("AT*FS");
    if (rateBad && opt_.checkRates) {
        violation(nowMs, "AT*FS at " + std::to_string(hostRate) + ", expected " +
                             entryRateText(opt_.entryRate));
        if (opt_.refuseOnBadRate) {
            note(nowMs, "< AT*FS at " + std::to_string(hostRate) + ": not understood");
            return false;
        }
    }
    return true;
}

// Resets only per-session state; flash_, pageWrites_ and the report's counters carry across opens.
void LoaderCore::hostOpened(std::int64_t nowMs) {
    ++rep_.opens;
    state_ = State::AtMode;
    line_.clear();
    talked_ = false;
    refusedSoFar_.clear();
    lastSector_ = -1;
    note(nowMs, "host opened the line");
}

void LoaderCore::hostClosed(std::int64_t nowMs) {
    ++rep_.closes;
    note(nowMs, "host closed the line");
    // A session ends only if the host sent bytes since it opened the line, so an open and close
    // without traffic leaves any pending end untouched.
    if (talked_) endSession(SessionEnd::HangUp, nowMs);
    state_ = State::AtMode;
    talked_ = false;
}

void LoaderCore::vanished(std::int64_t nowMs) {
    note(nowMs, "port vanished (fault)");
    rep_.vanished = true;
    endSession(SessionEnd::HangUp, nowMs);
}

void LoaderCore::stopped(std::int64_t nowMs) {
    // Does not overwrite an end that has not yet been taken.
    if (talked_ && pendingEnd_ == SessionEnd::None) endSession(SessionEnd::HangUp, nowMs);
    note(nowMs, "emulator stopped");
}

// Only ATFLEND counts in ends and gets its own note here; the hang-up callers write their own
// notes.
void LoaderCore::endSession(SessionEnd how, std::int64_t nowMs) {
    if (how == SessionEnd::EndCommand) {
        ++rep_.ends;
        note(nowMs, "session ended by ATFLEND");
    }
    rep_.finished = true;
    pendingEnd_ = how;
    talked_ = false;
}

LoaderCore::SessionEnd LoaderCore::takeSessionEnd() {
    SessionEnd e = pendingEnd_;
    pendingEnd_ = SessionEnd::None;
    return e;
}

void LoaderCore::receive(std::uint8_t byte, int hostRate, std::int64_t nowMs) {
    ++rep_.bytesReceived;
    talked_ = true;
    lastByteMs_ = nowMs;
    // A host that closed and reopened the line so fast that the hang-up went unseen starts
    // over with the loader entry; take it wherever the loader stands, outside block frames.
    const bool framed =
        state_ == State::Header || state_ == State::Data || state_ == State::Checksum;
    // recent_ holds the last six bytes; in AT mode onAtMode handles the entry itself, and inside a
    // frame the data may contain those bytes, so recent_ is cleared there.
    if (state_ != State::AtMode && !framed) {
        recent_ += char(byte);
        if (recent_.size() > 6) recent_.erase(0, recent_.size() - 6);
        if (recent_ == "AT*FS\r") {
            recent_.clear();
            // A refused re-entry swallows its CR without passing it to the current state.
            if (!loaderEntry(hostRate, nowMs, !entryRateOk(hostRate))) return;
            note(nowMs, "< AT*FS at " + std::to_string(hostRate) + ": loader entered again");
            state_ = State::Probing;
            loaderEntryMs_ = nowMs;
            // Drops any partial command text so that it does not reach the loader.
            line_.clear();
            return;
        }
    } else {
        recent_.clear();
    }
    switch (state_) {
        case State::AtMode:
            onAtMode(byte, hostRate, nowMs);
            break;
        case State::Probing:
        case State::Ready:
            onLoaderByte(byte, hostRate, nowMs);
            break;
        case State::Select:
            onSelect(byte, hostRate, nowMs);
            break;
        case State::Command:
            onCommand(byte, hostRate, nowMs);
            break;
        case State::Header:
        case State::Data:
        case State::Checksum:
            onFrameByte(byte, hostRate, nowMs);
            break;
        case State::Silent:
            note(nowMs, "< ignored while silent");
            break;
        // Nothing happens here; the port loop sees wantsVanish() and closes the port.
        case State::Vanished:
            break;
    }
}

// A command line keeps its last kMaxLine bytes; what falls off its front is no command.
void LoaderCore::addToLine(std::uint8_t byte) {
    line_ += char(byte);
    if (line_.size() <= kMaxLine) return;
    rep_.strayBytes += line_.size() - kMaxLine;
    line_.erase(0, line_.size() - kMaxLine);
}

void LoaderCore::onAtMode(std::uint8_t byte, int hostRate, std::int64_t nowMs) {
    if (opt_.echo) send(std::string(1, char(byte)));
    // Only the command's own bytes count: garbage before it may come at any rate.
    entryRateRun_ = entryRateOk(hostRate) ? entryRateRun_ + 1 : 0;
    addToLine(byte);
    if (byte != '\r') return;
    std::string line;
    line.swap(line_);
    if (!endsWith(line, "AT*FS\r")) {
        rep_.strayBytes += line.size();
        note(nowMs, "AT mode, ignored \"" + printable(line) + "\"");
        return;
    }
    // The line still holds its CR, so 6 is the command with it.
    rep_.strayBytes += line.size() - 6;  // what came before the command on its line
    if (!loaderEntry(hostRate, nowMs, entryRateRun_ < kEntryLength)) return;
    note(nowMs, "< AT*FS at " + std::to_string(hostRate) + ": loader entered");
    state_ = State::Probing;
    loaderEntryMs_ = nowMs;
}

// Once Ready, every M is answered with U. Before that, U needs the report's probe count, which
// hostOpened never resets, to reach probesBeforeReady and readyAfterMs to pass since the entry,
// unless noReady holds. With 3 and 500, a third M 400 ms after the entry gets no answer and a
// fourth at 600 ms gets U.
void LoaderCore::onLoaderByte(std::uint8_t byte, int hostRate, std::int64_t nowMs) {
    if (byte == 'M') {
        ++rep_.probes;
        rateOk(hostRate, kCommandRate, nowMs, "probe");
        bool due =
            state_ == State::Ready || (!opt_.noReady && rep_.probes >= opt_.probesBeforeReady &&
                                       nowMs - loaderEntryMs_ >= opt_.readyAfterMs);
        if (!due) {
            note(nowMs, "< M (not ready)");
            return;
        }
        send("U");
        ++rep_.readyAnswers;
        state_ = State::Ready;
        note(nowMs, "< M > U");
        return;
    }
    if (byte == 'D' && state_ == State::Ready) {
        rateOk(hostRate, kCommandRate, nowMs, "rate query");
        send(std::string(1, opt_.offeredRate));
        state_ = State::Select;
        note(nowMs, std::string("< D > ") + opt_.offeredRate);
        return;
    }
    // A D before U is recorded as a violation and gets no reply.
    if (byte == 'D') {
        violation(nowMs, "rate query before the ready answer");
        return;
    }
    ++rep_.strayBytes;
    note(nowMs, "< ignored while probing: " + printable(std::string(1, char(byte))));
}

void LoaderCore::onSelect(std::uint8_t byte, int hostRate, std::int64_t nowMs) {
    if (byte == 'D') {  // the host did not understand the offer and asks again
        rateOk(hostRate, kCommandRate, nowMs, "rate query");
        send(std::string(1, opt_.offeredRate));
        note(nowMs, std::string("< D > ") + opt_.offeredRate);
        return;
    }
    const std::string shown = printable(std::string(1, char(byte)));
    // An unknown letter gets ERROR whatever refuseOnBadRate says.
    int rate = rateOf(kSelectLetters, char(byte));
    if (rate == 0) {
        violation(nowMs, "unknown select byte " + shown);
        send("ERROR\r\n");
        note(nowMs, "< " + shown + " > ERROR");
        return;
    }
    bool ok = rateOk(hostRate, kCommandRate, nowMs, "select byte");
    int offered = rateOf(kOfferLetters, opt_.offeredRate);
    if (offered == 0) {
        violation(nowMs, "select byte after an offer that is no rate");
        ok = false;
    } else if (rate > offered) {
        violation(nowMs, "selected " + std::to_string(rate) + " above the offered " +
                             std::to_string(offered));
        ok = false;
    }
    // Without refuseOnBadRate, the selection is accepted and only the violations remain. After
    // ERROR the state stays Select, so the host can try again.
    if (!ok && opt_.refuseOnBadRate) {
        send("ERROR\r\n");
        note(nowMs, "< " + shown + " > ERROR");
        return;
    }
    rep_.commands.push_back("select " + shown);
    rep_.agreedRate = rate;
    // A value of 0 puts the silence fault at the selection, with a CR and no LF before it.
    if (opt_.okThenSilentAt == 0) {
        send("OK\r");
        state_ = State::Silent;
        note(nowMs, "< " + shown + " > OK\\r, then silent (fault)");
        return;
    }
    send("OK\r\n");
    state_ = State::Command;
    line_.clear();
    note(nowMs, "< " + shown + " > OK: block traffic at " + std::to_string(rate));
}

void LoaderCore::onCommand(std::uint8_t byte, int hostRate, std::int64_t nowMs) {
    if (opt_.echo) send(std::string(1, char(byte)));
    // LF is dropped whole, so CRLF-terminated lines work. lineRateBad_ is reset at a line's first
    // byte and set by any byte of the line at another rate.
    if (byte == '\n') return;
    if (line_.empty()) lineRateBad_ = false;
    if (opt_.checkRates && hostRate != rep_.agreedRate) lineRateBad_ = true;
    addToLine(byte);
    if (byte != '\r') return;
    std::string line;
    line.swap(line_);
    line.pop_back();
    // Commands are matched as suffixes, so "xxATFLP" is ATFLP with 2 stray bytes.
    static const char* const kCommands[] = {"ATFLEND", "ATFLP", "ATDPOFF", "ATN"};
    std::string command;
    for (const char* c : kCommands)
        if (endsWith(line, c)) command = c;
    rep_.strayBytes += line.size() - command.size();  // before the command on its line
    if (command.empty()) {
        // A blank line gets no reply, though its spaces were counted as stray just above.
        if (line.find_first_not_of(" \t") == std::string::npos) return;  // blank line
        violation(nowMs, "unknown command \"" + printable(line) + "\"");
        send("ERROR\r\n");
        return;
    }
    rep_.commands.push_back(command);
    bool rateBad = lineRateBad_;
    if (rateBad)
        violation(nowMs, command + " at " + std::to_string(hostRate) + ", expected " +
                             std::to_string(rep_.agreedRate));
    // ATFLEND is obeyed even at a wrong rate, since it comes before the refusal.
    if (command == "ATFLEND") {
        note(nowMs, "< ATFLEND");
        endSession(SessionEnd::EndCommand, nowMs);
        state_ = State::AtMode;  // the loader restarts the modem
        return;
    }
    if (rateBad && opt_.refuseOnBadRate) {
        send("ERROR\r\n");
        note(nowMs, "< " + command + " > ERROR (wrong rate)");
        return;
    }
    // ATDPOFF and ATN are only acknowledged.
    if (command != "ATFLP") {
        send("OK\r\n");
        note(nowMs, "< " + command + " > OK");
        return;
    }
    // The fault sends no G, and the state stays Command, so the host has to ask again.
    if (opt_.noGoAheadBlock == currentBlock()) {
        note(nowMs, "< ATFLP for block " + std::to_string(currentBlock()) + ", no G (fault)");
        return;
    }
    // noiseBeforeGo is sent ahead of the G on the same line.
    send(opt_.noiseBeforeGo + "G");
    note(nowMs, "< ATFLP > " + printable(opt_.noiseBeforeGo + "G") + " for block " +
                    std::to_string(currentBlock()));
    startBlock(nowMs);
}

// lastByteMs_ and goAheadMs_ start the idle timer from the G, before any frame byte arrives.
void LoaderCore::startBlock(std::int64_t nowMs) {
    state_ = State::Header;
    headerCount_ = 0;
    length_ = 0;
    address_ = 0;
    dataCount_ = 0;
    dataSeen_ = 0;
    xor_ = 0;
    frameRateBad_ = false;
    block_.clear();
    lastByteMs_ = nowMs;
    goAheadMs_ = nowMs;
    arrivals_.clear();
}

void LoaderCore::noteArrival(int offset, std::int64_t nowMs) {
    // Keeps one entry per distinct millisecond: the offset of the first byte seen at that time.
    if (arrivals_.empty() || arrivals_.back().ms != nowMs) arrivals_.push_back({offset, nowMs});
}

void LoaderCore::onFrameByte(std::uint8_t byte, int hostRate, std::int64_t nowMs) {
    // A wrong rate is recorded once per block, on its first byte.
    if (opt_.checkRates && hostRate != rep_.agreedRate && !frameRateBad_) {
        frameRateBad_ = true;
        violation(nowMs, "block " + std::to_string(currentBlock()) + " sent at " +
                             std::to_string(hostRate) + ", expected " +
                             std::to_string(rep_.agreedRate));
    }
    // The number is blocksAccepted + 1, so a refused block keeps its number when it is sent again.
    const int k = currentBlock();
    if (state_ == State::Header) {
        header_[headerCount_++] = byte;
        if (headerCount_ < 5) return;
        // Length is 16-bit big-endian and address 24-bit big-endian: 02 00 01 40 00 gives 512
        // bytes at 0x014000.
        length_ = header_[0] << 8 | header_[1];
        address_ = std::uint32_t(header_[2]) << 16 | std::uint32_t(header_[3]) << 8 | header_[4];
        char text[96];
        std::snprintf(text, sizeof text, "< header: block %d, %d bytes at 0x%06X", k, length_,
                      unsigned(address_));
        note(nowMs, text);
        // A zero length goes straight to the checksum, and verdict then rejects it.
        state_ = length_ > 0 ? State::Data : State::Checksum;
        return;
    }
    if (state_ == State::Data) {
        ++dataSeen_;
        const int offset = dataSeen_ - 1;
        noteArrival(offset, nowMs);
        if (opt_.vanishBlock == k) {
            // A negative vanishAfterBytes means half the length, so a 512-byte block vanishes at
            // offset 256; that byte and everything after it are not processed.
            int after = opt_.vanishAfterBytes < 0 ? length_ / 2 : opt_.vanishAfterBytes;
            if (offset >= after) {
                note(nowMs, "vanishing in block " + std::to_string(k) + " after " +
                                std::to_string(offset) + " data bytes (fault)");
                state_ = State::Vanished;
                return;
            }
        }
        // A dropped byte is seen but not counted, so the frame takes one more byte as data, which
        // may be the checksum.
        if (opt_.dropBlock == k && opt_.dropOffset == offset) {
            note(nowMs, "data byte " + std::to_string(offset) + " lost (fault)");
            return;
        }
        if (opt_.corruptBlock == k && opt_.corruptOffset == offset) {
            // Flipping bits makes the XOR disagree with the host's checksum.
            byte ^= 0x5A;
            note(nowMs, "data byte " + std::to_string(offset) + " corrupted (fault)");
        }
        ++dataCount_;
        xor_ ^= byte;
        // The cap only bounds memory; verdict rejects lengths above kMaxBlock anyway.
        if (block_.size() < std::size_t(kMaxBlock)) block_ += char(byte);
        if (dataCount_ == length_) state_ = State::Checksum;
        return;
    }
    // The header is already parsed, so its first slot holds the checksum.
    header_[0] = byte;  // checksum
    // Offset length_ marks the checksum's arrival.
    noteArrival(length_, nowMs);
    verdict(nowMs);
}

void LoaderCore::verdict(std::int64_t nowMs) {
    const int k = currentBlock();
    const std::uint8_t sum = header_[0];
    ModemBlockAttempt attempt;
    attempt.block = k;
    attempt.address = address_;
    attempt.length = length_;
    attempt.data.assign(block_.begin(), block_.end());
    attempt.checksum = sum;
    attempt.goAheadMs = goAheadMs_;
    attempt.arrivals = arrivals_;
    // Every outcome below returns to command mode.
    state_ = State::Command;
    line_.clear();

    std::string why;
    // The checks run in order and the first failure gives the reason. At 0xFFFF80, 256 bytes pass
    // the 24-bit limit; at 0x3F80, 256 bytes span sectors 0 and 1.
    if (length_ == 0 || length_ % kBlockUnit != 0 || length_ > kMaxBlock)
        why = "bad length " + std::to_string(length_);
    else if (address_ + std::uint32_t(length_) > 0x1000000u)
        why = "block beyond the 24-bit address space";
    else if (opt_.sectorErase && address_ / kSector != (address_ + length_ - 1) / kSector)
        why = "block across a 16 KB sector boundary";
    else if (sum != xor_) {
        char text[64];
        std::snprintf(text, sizeof text, "bad checksum 0x%02X, data gives 0x%02X", sum, xor_);
        why = text;
    } else if (frameRateBad_ && opt_.refuseOnBadRate)
        why = "wrong line rate";
    // A wrong line rate was already recorded in onFrameByte, and a bad checksum is not recorded as
    // a violation.
    if (!why.empty() && why != "wrong line rate" && why.rfind("bad checksum", 0) != 0)
        violation(nowMs, "block " + std::to_string(k) + ": " + why);

    // The attempt is recorded with verdict "none" and no reply is sent.
    if (opt_.noVerdictBlock == k) {
        attempt.verdict = "none";
        rep_.attempts.push_back(std::move(attempt));
        note(nowMs, "< checksum, no verdict for block " + std::to_string(k) + " (fault)");
        return;
    }
    // OK\r then silence: nothing is written, and blocksAccepted does not grow.
    if (opt_.okThenSilentAt == k) {
        attempt.verdict = "OK-CR";
        rep_.attempts.push_back(std::move(attempt));
        send("OK\r");
        state_ = State::Silent;
        note(nowMs, "< checksum > OK\\r, then silent (fault)");
        return;
    }
    auto wanted = opt_.refuse.find(k);
    // Only otherwise-good blocks are refused, up to the configured count per session; operator[]
    // starts a count at 0. With block 3 mapped to 2, its first two good tries get ERROR and the
    // third is written.
    if (why.empty() && wanted != opt_.refuse.end() && refusedSoFar_[k] < wanted->second) {
        ++refusedSoFar_[k];
        why = "refused by fault (" + std::to_string(refusedSoFar_[k]) + " of " +
              std::to_string(wanted->second) + ")";
    }
    if (!why.empty()) {
        attempt.verdict = "ERROR";
        rep_.attempts.push_back(std::move(attempt));
        ++rep_.blocksRefused;
        send("ERROR\r\n");
        note(nowMs, "< checksum > ERROR: " + why);
        return;
    }
    // Flash is written before OK is sent.
    writeFlash(nowMs);
    attempt.verdict = "OK";
    rep_.attempts.push_back(std::move(attempt));
    ++rep_.blocksAccepted;
    send("OK\r\n");
    note(nowMs, "< checksum > OK: block " + std::to_string(k) + " written");
}

void LoaderCore::writeFlash(std::int64_t nowMs) {
    // A block erases its sector when that sector differs from the last accepted block's in this
    // session, so the first block of each session erases again. Only bytes already in flash_ are
    // set to 0xFF, but the erase is counted regardless.
    const long sector = static_cast<long>(address_ / kSector);
    if (opt_.sectorErase && sector != lastSector_) {
        const std::size_t from = std::size_t(sector) * kSector;
        if (from < flash_.size())
            std::fill(flash_.begin() + long(from),
                      flash_.begin() + long(std::min(flash_.size(), from + kSector)), char(0xFF));
        ++rep_.sectorErases;
        char text[64];
        std::snprintf(text, sizeof text, "sector 0x%06X erased", unsigned(from));
        note(nowMs, text);
    }
    lastSector_ = sector;
    // Flash grows with 0xFF up to the block's end, then the block is copied; block_ holds exactly
    // length_ bytes here.
    const std::size_t end = address_ + std::size_t(length_);
    if (flash_.size() < end) flash_.resize(end, char(0xFF));
    std::copy(block_.begin(), block_.end(), flash_.begin() + address_);
    // A page is counted once, on its second write, so the report counts pages written more than
    // once, not rewrites.
    for (std::uint32_t page = address_; page < end; page += kBlockUnit)
        if (++pageWrites_[page] == 2) ++rep_.pagesWrittenAgain;
}

void LoaderCore::tick(std::int64_t nowMs) {
    const bool inBlock =
        state_ == State::Header || state_ == State::Data || state_ == State::Checksum;
    // A frame idle for blockIdleTimeoutMs since its last byte, or since G if none came, is refused
    // as a stalled ERROR attempt and the loader returns to commands.
    if (!inBlock || nowMs - lastByteMs_ < opt_.blockIdleTimeoutMs) return;
    note(nowMs, "block " + std::to_string(currentBlock()) + " stalled after " +
                    std::to_string(headerCount_) + " header and " + std::to_string(dataCount_) +
                    " data bytes > ERROR");
    ++rep_.blocksRefused;
    ModemBlockAttempt attempt;
    attempt.block = currentBlock();
    attempt.address = address_;
    attempt.length = length_;
    attempt.data.assign(block_.begin(), block_.end());
    attempt.goAheadMs = goAheadMs_;
    attempt.arrivals = arrivals_;
    attempt.verdict = "ERROR";
    rep_.attempts.push_back(std::move(attempt));
    send("ERROR\r\n");
    state_ = State::Command;
    line_.clear();
}

std::int64_t LoaderCore::nextTimerMs() const {
    const bool inBlock =
        state_ == State::Header || state_ == State::Data || state_ == State::Checksum;
    return inBlock ? lastByteMs_ + opt_.blockIdleTimeoutMs : -1;
}

ModemPortReport LoaderCore::report() const {
    ModemPortReport r = rep_;
    r.flash.assign(flash_.begin(), flash_.end());
    // The image is cut or padded with 0xFF to imageSize.
    if (opt_.imageSize > 0) r.flash.resize(opt_.imageSize, 0xFF);
    r.log = log_;
    // The pending repeat count goes only into the copy, so later notes can still join the same
    // run.
    if (repeats_ > 0) r.log += "           (same " + std::to_string(repeats_) + " more times)\n";
    return r;
}
