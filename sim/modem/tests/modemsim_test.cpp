// The emulator driven by a raw host written here with plain termios calls on the slave side.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "modem_sim.h"
#include "pty_pair.h"
#include "wait_until.h"

// Handed to posix_spawn so the spawned program inherits the test's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Only the five rates the tests use are mapped; any other rate, such as 4800, sets the line to
// 300.
speed_t speedOf(int rate) {
    switch (rate) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B300;
    }
}

// The host side of the line: what a COM port user does, nothing more.
class RawHost {
  public:
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and raw mode
    // stops the line discipline from altering bytes such as '\r'. On a failed open fd_ stays
    // negative, ok() reports false, and the termios steps are skipped. The line starts at 300, so
    // every test has to set its rate itself.
    explicit RawHost(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) return;
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
        setRate(300);
    }
    ~RawHost() { close(); }
    bool ok() const { return fd_ >= 0; }
    // Resetting fd_ to -1 makes a later close, including the one in the destructor, do nothing.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Input and output speeds are both set; on a pseudo-terminal the bytes are not re-timed, and
    // the rate is only a setting the emulator can read.
    void setRate(int rate) {
        termios tio{};
        tcgetattr(fd_, &tio);
        cfsetispeed(&tio, speedOf(rate));
        cfsetospeed(&tio, speedOf(rate));
        tcsetattr(fd_, TCSANOW, &tio);
    }
    // Partial writes are resumed from where they stopped. The first error or zero-byte write ends
    // the send silently, so a lost line shows up only in the reads that follow.
    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Reads until `want` bytes came or timeoutMs passed; -1 in *status on EOF/EIO.
    std::string read(std::size_t want, int timeoutMs, int* status = nullptr) {
        // One deadline covers the whole call: each poll waits only for the time that is left, so
        // the total stays within timeoutMs however many chunks arrive.
        std::string out;
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        if (status) *status = 0;
        while (out.size() < want) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            // A poll timeout or poll error ends the read with status 0; only a failed or empty
            // read() sets -1.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char buf[256];
            // Each read asks for no more than is still wanted, so bytes meant for a later call are
            // left in the line: with want 4 and 1 byte already in, at most 3 are read.
            ssize_t n = ::read(fd_, buf, std::min(sizeof buf, want - out.size()));
            if (n <= 0) {
                if (status) *status = -1;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // A whole verdict line ("OK\r\n" or "ERROR\r\n"), or what came before 2 s passed.
    std::string verdict() {
        // Reads one byte at a time until '\n'. Each byte has its own 2 s window, so a modem that
        // sends "OK\r" and then nothing yields "OK\r" after 2 s.
        std::string out;
        while (out.empty() || out.back() != '\n') {
            std::string b = read(1, 2000);
            if (b.empty()) break;
            out += b;
        }
        return out;
    }
    // A reply expected of the modem, or the silence after it.
    std::string reply(std::size_t want) { return read(want, 2000); }
    // Asks for up to 64 bytes within ms and returns empty when the modem says nothing.
    std::string silence(int ms = 400) { return read(64, ms); }

  private:
    // -1 when the open failed or after close().
    int fd_ = -1;
};

// Frame layout: a 2-byte big-endian length, then a 3-byte big-endian address (the address's top
// byte is dropped), then the data, then one XOR byte over the data only. For 128 bytes at 0x100
// the header is 00 80 00 01 00, and the frame is 134 bytes long. A nonzero xorFix flips bits of
// the checksum; 0x01 flips its low bit.
std::string frame(std::uint32_t address, const std::string& data, int xorFix = 0) {
    std::string f;
    f += char(data.size() >> 8);
    f += char(data.size() & 0xFF);
    f += char(address >> 16);
    f += char(address >> 8);
    f += char(address);
    f += data;
    std::uint8_t x = 0;
    for (unsigned char c : data) x ^= c;
    f += char(x ^ xorFix);
    return f;
}

// Byte i is (i*7 + seed) mod 256, so blocks built with different seeds can be told apart and each
// byte's value is known.
std::string pattern(std::size_t n, int seed) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += char((i * 7 + seed) & 0xFF);
    return s;
}

class ModemSimTest : public ::testing::Test {
  protected:
    // Stops the simulator even when an ASSERT ended the test early, before the fixture's members
    // are destroyed.
    void TearDown() override { sim_.stop(); }

    // Always serves port 1, with its link in the fixture's temporary folder; withOut puts the
    // image and log files under "out" in that folder.
    void serve(const ModemPortOptions& options, bool withOut = false) {
        sim_.setLinkDir(links_.path());
        if (withOut) sim_.setOutDir(links_.path() + "/out");
        sim_.addPort(1, options);
        ASSERT_TRUE(sim_.start()) << sim_.error();
        host_ = std::make_unique<RawHost>(links_.path() + "/COM1");
        ASSERT_TRUE(host_->ok());
    }
    // Sends bytes and waits until the emulator has read them: it takes the line's rate when it
    // reads, so a rate changed before then would be the one it sees, as a loaded machine shows.
    void sendAtItsRate(const std::string& bytes) {
        // The counter is read before sending, so the wait ends only once this batch has been
        // counted.
        const std::uint64_t before = sim_.report(1).bytesReceived;
        host_->send(bytes);
        ASSERT_TRUE(
            WaitUntil([&] { return sim_.report(1).bytesReceived >= before + bytes.size(); }));
    }
    // Loader entry and probing at 19200; returns the ready answer.
    std::string enter() {
        // The entry goes at 19200, the default entry rate, and is followed by one "M" probe; a
        // ready modem answers "U", and a silent one gives an empty string.
        host_->setRate(19200);
        host_->send("AT*FS\r");
        host_->send("M");
        return host_->reply(1);
    }
    // Whole handshake up to the agreed rate.
    void handshake(char select = 'M', int rate = 115200) {
        // "D" asks for the offered rate letter ("M" by default), and the select letter then gets
        // "OK\r\n". The host switches its own rate only after that OK, because a select byte sent
        // at the new rate is a violation.
        ASSERT_EQ(enter(), "U");
        host_->send("D");
        ASSERT_EQ(host_->reply(1), "M");
        host_->send(std::string(1, select));
        ASSERT_EQ(host_->reply(4), "OK\r\n");
        host_->setRate(rate);
    }
    // One block attempt; returns everything the modem answered.
    std::string block(std::uint32_t address, const std::string& data, int xorFix = 0) {
        // When the modem's answer to ATFLP is not "G", no frame is sent and that answer is
        // returned in place of a verdict, e.g. "E" or "".
        host_->send("ATFLP\r");
        std::string go = host_->reply(1);
        if (go != "G") return go;
        host_->send(frame(address, data, xorFix));
        return host_->verdict();
    }

    // Declared before sim_ and host_, so it is destroyed after both and the link folder outlives
    // the simulator.
    ComLinkDir links_;
    ModemSim sim_;
    std::unique_ptr<RawHost> host_;
};

TEST_F(ModemSimTest, FullUpdateWritesImageAndLog) {
    serve({}, true);
    handshake();
    // ATN has to be answered OK and shows up in the command list between the select and the
    // blocks.
    host_->send("ATN\r");
    EXPECT_EQ(host_->reply(4), "OK\r\n");
    const std::string a = pattern(128, 1), b = pattern(4096, 2);
    EXPECT_EQ(block(0x100, a), "OK\r\n");
    EXPECT_EQ(block(0x10000, b), "OK\r\n");
    host_->send("ATFLEND\r");
    ASSERT_TRUE(sim_.waitAllFinished(2000));

    ModemPortReport r = sim_.report(1);
    EXPECT_TRUE(r.violations.empty()) << r.log;
    EXPECT_EQ(r.blocksAccepted, 2);
    EXPECT_EQ(r.ends, 1);
    EXPECT_EQ(r.agreedRate, 115200);
    EXPECT_EQ(r.commands,
              (std::vector<std::string>{"AT*FS", "select M", "ATN", "ATFLP", "ATFLP", "ATFLEND"}));
    // The image runs to the end of the highest block, 0x10000 + 4096 = 0x11000 bytes, with the
    // gaps left as erased 0xFF.
    ASSERT_EQ(r.flash.size(), 0x10000u + 4096u);
    std::string expect(0x10000 + 4096, char(0xFF));
    expect.replace(0x100, a.size(), a);
    expect.replace(0x10000, b.size(), b);
    // A predicate is needed because expect holds char while the flash holds uint8_t.
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), r.flash.begin(),
                           [](char c, std::uint8_t u) { return std::uint8_t(c) == u; }));

    std::ifstream bin(links_.path() + "/out/COM1.bin", std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, expect);
    std::ifstream log(links_.path() + "/out/COM1.log");
    std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logText.find("ATFLEND"), std::string::npos);
}

TEST_F(ModemSimTest, FixedImageSizePadsWithErasedBytes) {
    ModemPortOptions o;
    // Only 128 bytes are written, yet the image is padded to the fixed 1024 bytes, so byte 128 is
    // still erased.
    o.imageSize = 1024;
    serve(o);
    handshake();
    EXPECT_EQ(block(0, pattern(128, 3)), "OK\r\n");
    host_->send("ATFLEND\r");
    ASSERT_TRUE(sim_.waitAllFinished(2000));
    auto flash = sim_.flashImage(1);
    ASSERT_EQ(flash.size(), 1024u);
    EXPECT_EQ(flash[127], std::uint8_t(pattern(128, 3)[127]));
    EXPECT_EQ(flash[128], 0xFF);
}

// Each host mistake about the line rate, seen by the default emulator and by a strict one.
struct RateCase {
    const char* name;
    int entryRate, selectRate, blockRate;
    const char* violation;       // expected text in the violation, nullptr: none
    const char* strictReply;     // the strict emulator's answer to the step at fault
    // 19200 by default; 115200 requires the fast entry, and 0 accepts either rate.
    int modemEntryRate = 19200;  // the entry rate the host's option word chose (0: either)
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class RateCheck : public ModemSimTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateCheck, HostLineRateIsChecked) {
    const RateCase& c = GetParam();
    ModemPortOptions o;
    // The strict emulator is used exactly when the case gives a strict reply.
    o.refuseOnBadRate = GetParam().strictReply != nullptr;
    o.entryRate = c.modemEntryRate;
    serve(o);
    // Sent at the case's entry rate and waited on until read, since the emulator takes the rate
    // when it reads; moving to 19200 sooner would hide the wrong rate.
    host_->setRate(c.entryRate);
    sendAtItsRate("AT*FS\r");
    host_->setRate(19200);
    host_->send("M");
    ASSERT_EQ(host_->reply(1), "U");
    host_->send("D");
    ASSERT_EQ(host_->reply(1), "M");
    host_->setRate(c.selectRate);
    host_->send("M");
    // Only a strict modem refuses the select, and only when the select byte goes at other than
    // 19200. It then expects the 7 bytes of "ERROR\r\n" rather than the 4 of "OK\r\n".
    const bool refusedSelect = c.strictReply && c.selectRate != 19200;
    std::string selectReply = host_->reply(refusedSelect ? 7 : 4);
    if (refusedSelect) {
        EXPECT_EQ(selectReply, c.strictReply);
        auto v = sim_.violations(1);
        ASSERT_EQ(v.size(), 1u) << sim_.exchangeLog(1);
        EXPECT_NE(v[0].find(c.violation), std::string::npos) << v[0];
        // A refused select ends the case; no block is offered.
        return;
    }
    host_->setRate(c.blockRate);
    host_->send("ATFLP\r");
    std::string goReply = host_->reply(1);

    auto v = sim_.violations(1);
    if (!c.violation) {
        EXPECT_TRUE(v.empty()) << sim_.exchangeLog(1);
        EXPECT_EQ(selectReply, "OK\r\n");
        EXPECT_EQ(goReply, "G");
        return;
    }
    ASSERT_EQ(v.size(), 1u) << sim_.exchangeLog(1);
    EXPECT_NE(v[0].find(c.violation), std::string::npos) << v[0];
    // The strict refusal of ATFLP is checked only for cases where blocks are sent at the wrong
    // rate, and only its first byte is compared, e.g. "E".
    if (c.strictReply && c.blockRate != 115200) {
        EXPECT_EQ(goReply.substr(0, 1), c.strictReply);
    }
}

// Each instance is named after its case's name field; the violation text is matched as a
// substring, so "AT*FS at 38400" also matches longer messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, RateCheck,
    ::testing::Values(
        RateCase{"Normal", 19200, 19200, 115200, nullptr, nullptr},
        RateCase{"FastEntry", 115200, 19200, 115200, nullptr, nullptr, 115200},
        RateCase{"EitherEntryRate", 115200, 19200, 115200, nullptr, nullptr, 0},
        RateCase{"FastEntryNotChosen", 115200, 19200, 115200, "AT*FS at 115200, expected 19200",
                 nullptr},
        RateCase{"SlowEntryWhenFastChosen", 19200, 19200, 115200, "AT*FS at 19200, expected 115200",
                 nullptr, 115200},
        RateCase{"EntryAt38400", 38400, 19200, 115200, "AT*FS at 38400", nullptr},
        RateCase{"EntryAt38400EitherRate", 38400, 19200, 115200,
                 "AT*FS at 38400, expected 19200 or 115200", nullptr, 0},
        RateCase{"SelectAtNewRate", 19200, 115200, 115200, "select byte at 115200", nullptr},
        RateCase{"SelectAtNewRateStrict", 19200, 115200, 115200, "select byte at 115200",
                 "ERROR\r\n"},
        RateCase{"BlocksBeforeSwitch", 19200, 19200, 19200, "ATFLP at 19200", nullptr},
        RateCase{"BlocksBeforeSwitchStrict", 19200, 19200, 19200, "ATFLP at 19200", "E"}),
    [](const auto& info) { return std::string(info.param.name); });

// Block framing errors: every one is refused and nothing reaches the flash.
struct FrameCase {
    // length is the data size given to pattern(); xorFix spoils the checksum; violation tells
    // whether a protocol violation is also recorded. A bad checksum is refused without one, while
    // lengths that break the rules are counted as violations.
    const char* name;
    int length;
    int xorFix;
    bool violation;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameCheck : public ModemSimTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameCheck, BadBlocksAreRefused) {
    const FrameCase& c = GetParam();
    serve({});
    handshake();
    // 4224 is 4096 + 128, a multiple of 128 just past the limit, so that case fails only on the
    // upper bound.
    std::string reply = block(0x200, pattern(c.length, 5), c.xorFix);
    EXPECT_EQ(reply, "ERROR\r\n");
    auto r = sim_.report(1);
    EXPECT_EQ(r.blocksRefused, 1);
    EXPECT_EQ(r.blocksAccepted, 0);
    // When the only block is refused, there is no image at all, not even erased padding.
    EXPECT_TRUE(r.flash.empty());
    EXPECT_EQ(r.violations.size(), c.violation ? 1u : 0u) << r.log;
    // The line stays in step: the next good block is taken.
    EXPECT_EQ(block(0x200, pattern(256, 5)), "OK\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameCheck,
                         ::testing::Values(FrameCase{"BadChecksum", 256, 0x01, false},
                                           FrameCase{"LengthNotMultipleOf128", 100, 0, true},
                                           FrameCase{"LengthAbove4096", 4224, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A strict modem does not understand a loader entry at a rate other than the chosen one: it
// stays in command mode and never answers a probe.
TEST_F(ModemSimTest, StrictModemIgnoresALoaderEntryAtTheWrongRate) {
    ModemPortOptions o;
    o.refuseOnBadRate = true;
    o.entryRate = 115200;
    serve(o);
    // At 19200 while 115200 was chosen the strict modem never gives "U", and it counts no ready
    // answer.
    EXPECT_EQ(enter(), "");
    auto v = sim_.violations(1);
    ASSERT_EQ(v.size(), 1u) << sim_.exchangeLog(1);
    EXPECT_NE(v[0].find("AT*FS at 19200, expected 115200"), std::string::npos) << v[0];
    EXPECT_EQ(sim_.report(1).readyAnswers, 0);

    // Only the entry has to come at the chosen rate; the probe still goes at 19200, as in the rate
    // cases.
    host_->setRate(115200);
    sendAtItsRate("AT*FS\r");
    host_->setRate(19200);
    host_->send("M");
    EXPECT_EQ(host_->reply(1), "U") << "the entry at the chosen rate is taken";
}

TEST_F(ModemSimTest, RefusedBlockIsTakenOnItsThirdOffer) {
    ModemPortOptions o;
    // Keyed by block number with a refusal count: block 2, counted from 1, is refused twice and
    // taken on its third offer.
    o.refuse[2] = 2;
    serve(o);
    handshake();
    EXPECT_EQ(block(0, pattern(128, 1)), "OK\r\n");
    const std::string data = pattern(512, 9);
    EXPECT_EQ(block(0x80, data), "ERROR\r\n");
    EXPECT_EQ(block(0x80, data), "ERROR\r\n");
    EXPECT_EQ(block(0x80, data), "OK\r\n");
    auto r = sim_.report(1);
    EXPECT_EQ(r.blocksAccepted, 2);
    EXPECT_EQ(r.blocksRefused, 2);
    // One attempt is recorded per offer, refused or not. Index 0 is block 1, and indices 1 to 3
    // are block 2's three offers with the same data, so a refusal does not advance the block
    // number.
    ASSERT_EQ(r.attempts.size(), 4u);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(r.attempts[i].block, 2);
        EXPECT_EQ(std::string(r.attempts[i].data.begin(), r.attempts[i].data.end()), data);
    }
}

// Faults seen from the host: what each step gets back.
struct FaultCase {
    const char* name;
    // A plain function pointer that turns on one fault; the cases pass captureless lambdas, which
    // convert to it.
    void (*set)(ModemPortOptions&);
    const char* probeReply;  // to "AT*FS\r" then "M"
    const char* goReply;     // to "ATFLP\r" for block 1 (after a normal handshake)
    const char* verdict;     // to block 1
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class Faults : public ModemSimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, HostSeesTheFault) {
    const FaultCase& c = GetParam();
    ModemPortOptions o;
    c.set(o);
    serve(o);
    host_->setRate(19200);
    host_->send("AT*FS\r");
    host_->send("M");
    // Reads whatever comes within 500 ms rather than a fixed count, so echoes and noise ahead of
    // the expected byte are caught.
    EXPECT_EQ(host_->read(64, 500), c.probeReply);
    // Without a "U" the modem never became ready, and the later steps are skipped.
    if (std::string(c.probeReply).find('U') == std::string::npos) return;
    host_->send("D");
    ASSERT_EQ(host_->reply(1), "M");
    host_->send("M");
    ASSERT_EQ(host_->reply(4), "OK\r\n");
    host_->setRate(115200);
    host_->send("ATFLP\r");
    EXPECT_EQ(host_->read(64, 500), c.goReply);
    host_->send(frame(0, pattern(128, 4)));
    EXPECT_EQ(host_->read(64, 500), c.verdict);
}

// Each case gives the exact bytes the host sees at each step, e.g. an echoing modem repeats
// "AT*FS\r" before the "U", and OkThenSilent sends "OK\r" without the '\n'.
INSTANTIATE_TEST_SUITE_P(
    Cases, Faults,
    ::testing::Values(
        FaultCase{"Normal", [](ModemPortOptions&) {}, "U", "G", "OK\r\n"},
        FaultCase{"NoReady", [](ModemPortOptions& o) { o.noReady = true; }, "", "", ""},
        FaultCase{"ThirdProbe", [](ModemPortOptions& o) { o.probesBeforeReady = 3; }, "", "", ""},
        FaultCase{"Echo", [](ModemPortOptions& o) { o.echo = true; }, "AT*FS\rU", "ATFLP\rG",
                  "OK\r\n"},
        FaultCase{"Noise", [](ModemPortOptions& o) { o.noiseBeforeGo = "x\r\n"; }, "U", "x\r\nG",
                  "OK\r\n"},
        FaultCase{"NoGoAhead", [](ModemPortOptions& o) { o.noGoAheadBlock = 1; }, "U", "",
                  "ERROR\r\n"},
        FaultCase{"NoVerdict", [](ModemPortOptions& o) { o.noVerdictBlock = 1; }, "U", "G", ""},
        FaultCase{"OkThenSilent", [](ModemPortOptions& o) { o.okThenSilentAt = 1; }, "U", "G",
                  "OK\r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemSimTest, ProbesAreAnsweredFromTheSetCountOn) {
    ModemPortOptions o;
    o.probesBeforeReady = 3;
    serve(o);
    host_->setRate(19200);
    host_->send("AT*FS\r");
    std::string got;
    // With a count of 3, probes 1 and 2 go unanswered and probes 3 and 4 get "U", while all four
    // are counted; each probe waits only 100 ms.
    for (int i = 0; i < 4; ++i) {
        host_->send("M");
        got += host_->read(1, 100);
    }
    EXPECT_EQ(got, "UU");
    EXPECT_EQ(sim_.report(1).probes, 4);
}

TEST_F(ModemSimTest, OfferedRateAndWrongLetter) {
    ModemPortOptions o;
    // The offered letter is given again on each "D". Selecting it is still answered OK, but it is
    // logged as exactly one violation.
    o.offeredRate = 'L';
    serve(o);
    ASSERT_EQ(enter(), "U");
    for (int i = 0; i < 3; ++i) {
        host_->send("D");
        EXPECT_EQ(host_->reply(1), "L");
    }
    host_->send("L");  // a host that takes the letter anyway
    EXPECT_EQ(host_->reply(4), "OK\r\n");
    EXPECT_EQ(sim_.violations(1).size(), 1u);
}

TEST_F(ModemSimTest, SelectAboveTheOfferIsAViolation) {
    ModemPortOptions o;
    // K is offered, and its message names 38400; selecting M is above it. The reply is read only
    // to let the exchange finish.
    o.offeredRate = 'K';
    serve(o);
    ASSERT_EQ(enter(), "U");
    host_->send("D");
    ASSERT_EQ(host_->reply(1), "K");
    host_->send("M");
    host_->reply(4);
    auto v = sim_.violations(1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NE(v[0].find("above the offered 38400"), std::string::npos);
}

TEST_F(ModemSimTest, OkThenSilentAtSelect) {
    ModemPortOptions o;
    // At 0 the fault hits the select step, ahead of any block: the host gets "OK\r", and nothing
    // after it is answered.
    o.okThenSilentAt = 0;
    serve(o);
    ASSERT_EQ(enter(), "U");
    host_->send("D");
    ASSERT_EQ(host_->reply(1), "M");
    host_->send("M");
    EXPECT_EQ(host_->read(64, 500), "OK\r");
    host_->setRate(115200);
    host_->send("ATN\r");
    EXPECT_EQ(host_->silence(), "");
}

TEST_F(ModemSimTest, VanishesInTheMiddleOfABlock) {
    ModemPortOptions o;
    // The device vanishes during the second block's frame: the host's line reports EOF or EIO and
    // the COM1 link is removed.
    o.vanishBlock = 2;
    serve(o);
    handshake();
    EXPECT_EQ(block(0, pattern(128, 1)), "OK\r\n");
    host_->send("ATFLP\r");
    ASSERT_EQ(host_->reply(1), "G");
    host_->send(frame(0x80, pattern(1024, 2)));
    int status = 0;
    host_->read(64, 2000, &status);
    EXPECT_EQ(status, -1);  // the line is gone
    ASSERT_TRUE(sim_.waitAllFinished(2000));
    EXPECT_TRUE(sim_.report(1).vanished);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(links_.path() + "/COM1")));
}

TEST_F(ModemSimTest, LostByteStallsTheBlockUntilItsTimeout) {
    ModemPortOptions o;
    // Byte 10 of the first frame is lost, so the emulator waits for a byte that never comes and
    // answers ERROR after the 300 ms idle timeout; 250 ms leaves room for timer slack.
    o.dropBlock = 1;
    o.dropOffset = 10;
    o.blockIdleTimeoutMs = 300;
    serve(o);
    handshake();
    host_->send("ATFLP\r");
    ASSERT_EQ(host_->reply(1), "G");
    auto t0 = Clock::now();
    host_->send(frame(0, pattern(128, 1)));
    EXPECT_EQ(host_->read(7, 3000), "ERROR\r\n");
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(250));
}

TEST_F(ModemSimTest, CorruptedByteFailsTheChecksum) {
    ModemPortOptions o;
    o.corruptBlock = 1;
    o.corruptOffset = 0;
    serve(o);
    handshake();
    EXPECT_EQ(block(0, pattern(128, 1)), "ERROR\r\n");
}

TEST_F(ModemSimTest, PacedBlockTakesItsLineTime) {
    ModemPortOptions o;
    // With pacing on, the block takes its real line time at the rate agreed with K, 38400.
    o.pace = true;
    serve(o);
    handshake('K', 38400);
    host_->send("ATFLP\r");
    ASSERT_EQ(host_->reply(1), "G");
    auto t0 = Clock::now();
    host_->send(frame(0, pattern(4096, 1)));
    EXPECT_EQ(host_->read(4, 5000), "OK\r\n");
    // 4102 bytes and the 4-byte answer at 10 bits each and 38400 bit/s: about 1.07 s.
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    EXPECT_GE(took.count(), 1000);
    EXPECT_LE(took.count(), 3000);
}

TEST_F(ModemSimTest, HostCanCloseAndReopen) {
    serve({});
    ASSERT_EQ(enter(), "U");
    // The host spoke and then hung up, which counts as finished even though no ATFLEND was sent.
    host_->close();
    ASSERT_TRUE(sim_.waitAllFinished(2000));  // the host hung up after talking
    host_ = std::make_unique<RawHost>(links_.path() + "/COM1");
    handshake();
    EXPECT_EQ(block(0, pattern(128, 1)), "OK\r\n");
    host_->send("ATFLEND\r");
    host_->close();
    // Polls the end count directly, for up to 100 × 20 ms = 2 s, because the ATFLEND is only known
    // to be handled once ends reaches 1.
    for (int i = 0; i < 100 && sim_.report(1).ends < 1; ++i) ::usleep(20000);
    auto r = sim_.report(1);
    EXPECT_EQ(r.opens, 2);
    EXPECT_EQ(r.ends, 1);
    EXPECT_EQ(r.blocksAccepted, 1);
}

TEST_F(ModemSimTest, OpenAndCloseWithoutTrafficAreSeen) {
    serve({});
    // Polls for up to 100 × 10 ms = 1 s and does not fail by itself; the EXPECTs after it do.
    auto until = [this](auto done) {
        for (int i = 0; i < 100 && !done(sim_.report(1)); ++i) ::usleep(10000);
    };
    until([](const ModemPortReport& r) { return r.opens == 1; });
    host_->close();
    until([](const ModemPortReport& r) { return r.closes == 1; });
    auto r = sim_.report(1);
    EXPECT_EQ(r.opens, 1);
    EXPECT_EQ(r.closes, 1);
    EXPECT_FALSE(r.finished);  // nothing was said, so nothing is over
}

// A block in another sector than the one before erases the new sector first: coming back to a
// sector loses what was written there. Every byte the host sends is counted.
TEST_F(ModemSimTest, SectorEraseLosesWhatASectorEnteredAgainHeld) {
    ModemPortOptions o;
    // Sectors are 0x4000 bytes here: 0x3F80 is still in sector 0 and 0x4000 starts sector 1.
    o.sectorErase = true;
    serve(o);
    handshake();
    const std::string a = pattern(128, 1), b = pattern(256, 2), c = pattern(128, 3);
    EXPECT_EQ(block(0x0000, a), "OK\r\n");  // erases sector 0
    EXPECT_EQ(block(0x0080, a), "OK\r\n");  // same sector: no erase
    EXPECT_EQ(block(0x4000, b), "OK\r\n");  // erases sector 1
    EXPECT_EQ(block(0x0100, c), "OK\r\n");  // sector 0 again: erased, 0x0000-0x00FF lost
    EXPECT_EQ(block(0x3F80, c), "OK\r\n");  // still sector 0: no erase
    host_->send("ATFLEND\r");
    ASSERT_TRUE(sim_.waitAllFinished(2000));
    const ModemPortReport r = sim_.report(1);
    EXPECT_EQ(r.sectorErases, 3);
    EXPECT_EQ(r.pagesWrittenAgain, 0);
    // 0x4100 is the end of block b, 0x4000 + 256.
    ASSERT_GE(r.flash.size(), 0x4100u);
    EXPECT_EQ(r.flash[0x0000], 0xFF);
    EXPECT_EQ(r.flash[0x0080], 0xFF);
    EXPECT_EQ(r.flash[0x0100], std::uint8_t(c[0]));
    EXPECT_EQ(r.flash[0x4000], std::uint8_t(b[0]));
    // AT*FS, M, D, M select, then per block "ATFLP\r" and a frame of 5 + n + 1, and "ATFLEND\r".
    const std::uint64_t frames = 5 * (6 + 6) + 128 + 128 + 256 + 128 + 128;
    // 6 for "AT*FS\r", 1 each for probe, "D" and select, 828 for the blocks and 8 for "ATFLEND\r":
    // 845 bytes in all.
    EXPECT_EQ(r.bytesReceived, 6 + 1 + 1 + 1 + frames + 8);
}

TEST_F(ModemSimTest, SectorEraseRefusesABlockAcrossASector) {
    ModemPortOptions o;
    o.sectorErase = true;
    serve(o);
    handshake();
    // 0x3F80 + 256 = 0x4080, which runs past the sector boundary at 0x4000, so the block is
    // refused and a violation is logged.
    EXPECT_EQ(block(0x3F80, pattern(256, 1)), "ERROR\r\n");
    EXPECT_FALSE(sim_.violations(1).empty());
}

TEST_F(ModemSimTest, LoaderEntryAgainStartsOver) {
    // As after a close and reopen too quick to be seen: the loader is left mid-way.
    serve({});
    // The host is at 115200 after the handshake, goes back to 19200 and enters again with no
    // ATFLEND; the loader starts over with no violation.
    handshake();
    host_->setRate(19200);
    EXPECT_EQ(enter(), "U");
    host_->send("D");
    EXPECT_EQ(host_->reply(1), "M");
    EXPECT_TRUE(sim_.violations(1).empty()) << sim_.exchangeLog(1);
}

TEST(ModemSimScale, ServesAllPortsAtOnce) {
    // The largest port list the program takes, every port mid-exchange at the same time.
    ComLinkDir links;
    ModemSim sim;
    sim.setLinkDir(links.path());
    // 255 is the highest port the parser accepts; "--ports 256" is rejected.
    constexpr int kPorts = 255;
    for (int com = 1; com <= kPorts; ++com) sim.addPort(com);
    ASSERT_TRUE(sim.start()) << sim.error();
    std::vector<std::unique_ptr<RawHost>> hosts;
    for (int com = 1; com <= kPorts; ++com) {
        hosts.push_back(std::make_unique<RawHost>(links.path() + "/COM" + std::to_string(com)));
        ASSERT_TRUE(hosts.back()->ok());
        hosts.back()->setRate(19200);
    }
    const std::string data = pattern(256, 7);
    // Every host is sent a step before any reply is read, so all 255 exchanges are in progress at
    // once; the rate moves to 38400 after the OK to the K select.
    const struct {
        std::string send;
        std::string expect;
        int rateAfter;
    } steps[] = {{"AT*FS\rM", "U", 19200},
                 {"D", "M", 19200},
                 {"K", "OK\r\n", 38400},
                 {"ATFLP\r", "G", 38400},
                 {frame(0x400, data), "OK\r\n", 38400}};
    for (const auto& step : steps) {
        for (auto& h : hosts) h->send(step.send);
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            // Hosts are read in order, each waiting up to 5 s, while the later replies wait in
            // their own lines.
            EXPECT_EQ(hosts[i]->read(step.expect.size(), 5000), step.expect) << "COM" << i + 1;
            hosts[i]->setRate(step.rateAfter);
        }
    }
    for (auto& h : hosts) h->send("ATFLEND\r");
    EXPECT_TRUE(sim.waitAllFinished(5000));
    for (int com = 1; com <= kPorts; ++com) {
        auto r = sim.report(com);
        EXPECT_EQ(r.blocksAccepted, 1);
        EXPECT_TRUE(r.violations.empty()) << r.log;
        // 0x400 + 256 = 0x500, the end of the single block.
        ASSERT_EQ(r.flash.size(), 0x500u);
        EXPECT_EQ(r.flash[0x4FF], std::uint8_t(data.back()));
    }
    sim.stop();
}

// Command lines turned into per-port options.
TEST(ModemSimArgs, ScopesOptionsPerPort) {
    ModemSimConfig c;
    std::string err;
    // Options before any --on apply to every listed port, --on N limits the ones after it to port
    // N, and --on all widens them again. So pace and sector erase reach all ports, refuse and
    // offer only port 2, echo port 1, and vanish, noise and entry rate "any" (stored as 0) port 7,
    // until port 1's own entry rate.
    ASSERT_TRUE(modemsim_ParseArgs({"--ports",   "1-3,7",
                                    "--dir",     "/d",
                                    "--pace",    "--sector-erase",
                                    "--on",      "2",
                                    "--refuse",  "3x2",
                                    "--offer",   "L",
                                    "--on",      "all",
                                    "--echo",    "--on",
                                    "7",         "--vanish",
                                    "4",         "--noise",
                                    "a\\r\\x01", "--entry-rate",
                                    "any",       "--on",
                                    "1",         "--entry-rate",
                                    "115200"},
                                   &c, &err))
        << err;
    ASSERT_EQ(c.ports.size(), 4u);
    EXPECT_EQ(c.linkDir, "/d");
    EXPECT_TRUE(c.ports[1].pace && c.ports[1].echo && c.ports[2].pace);
    EXPECT_TRUE(c.ports[1].sectorErase && c.ports[7].sectorErase);
    EXPECT_EQ(c.ports[2].refuse.at(3), 2);
    EXPECT_EQ(c.ports[2].offeredRate, 'L');
    EXPECT_EQ(c.ports[1].offeredRate, 'M');
    EXPECT_TRUE(c.ports[1].refuse.empty());
    EXPECT_EQ(c.ports[7].vanishBlock, 4);
    EXPECT_EQ(c.ports[7].vanishAfterBytes, -1);
    EXPECT_EQ(c.ports[7].noiseBeforeGo, std::string("a\r\x01"));
    EXPECT_EQ(c.ports[7].entryRate, 0);
    EXPECT_EQ(c.ports[1].entryRate, 115200);
    EXPECT_EQ(c.ports[3].entryRate, 19200);
    EXPECT_FALSE(c.hotPlugSameTerminal);
    // The same config is parsed again; hot-plug count and the same-terminal flag are read from
    // this second command line.
    ASSERT_TRUE(modemsim_ParseArgs({"--ports", "1", "--hotplug", "3", "--same-pty"}, &c, &err))
        << err;
    EXPECT_EQ(c.hotPlugDevices, 3);
    EXPECT_TRUE(c.hotPlugSameTerminal);
}

TEST(ModemSimArgs, RejectsBadInput) {
    // Among the rejections: --on for a port not listed, a rate number where a letter is expected,
    // entry rates other than 19200, 115200 or "any", a refusal count with no block number, a
    // one-digit hex escape, an option with no value, a stray word, and --same-pty without
    // --hotplug.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--dir", "/d"},
        {"--ports", "0"},
        {"--ports", "256"},
        {"--ports", "4-2"},
        {"--ports", "1,,2"},
        {"--ports", "1", "--on", "2", "--echo"},
        {"--ports", "1", "--offer", "9600"},
        {"--ports", "1", "--entry-rate", "38400"},
        {"--ports", "1", "--entry-rate", "fast"},
        {"--ports", "1", "--refuse", "x2"},
        {"--ports", "1", "--corrupt", "3"},
        {"--ports", "1", "--noise", "\\x4"},
        {"--ports", "1", "--probes"},
        {"--ports", "1", "--bogus", "1"},
        {"--ports", "1", "stray"},
        {"--ports", "1", "--same-pty"},  // without --hotplug
    };
    for (const auto& args : bad) {
        ModemSimConfig c;
        std::string err;
        EXPECT_FALSE(modemsim_ParseArgs(args, &c, &err)) << ::testing::PrintToString(args);
        // Every rejection also has to come with a message.
        EXPECT_FALSE(err.empty());
    }
}

// The program: links, "ready", and --once ending after every port was served.
TEST(ModemSimProgram, ServesPortsAndEndsWithOnce) {
    ComLinkDir links;
    const std::string out = links.path() + "/out";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stdout becomes the pipe's write end; the parent closes its copy so the read end
    // sees EOF once the child exits.
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
    std::vector<std::string> args = {MODEMSIM_PATH, "--dir", links.path(), "--ports",
                                     "1-3",         "--out", out,          "--once"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, MODEMSIM_PATH, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFds[1]);
    char buf[64] = {};
    pollfd p{pipeFds[0], POLLIN, 0};
    // With --dir given, no terminal paths are printed, so the first output has to be exactly
    // "ready\n", within 5 s.
    ASSERT_GT(::poll(&p, 1, 5000), 0);
    ssize_t n = ::read(pipeFds[0], buf, sizeof buf - 1);
    ::close(pipeFds[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? std::size_t(n) : 0), "ready\n");
    // Each port is probed and the host closes at the end of the loop body; only COM2 goes on to a
    // full update with one 256-byte block.
    for (int com = 1; com <= 3; ++com) {
        RawHost host(links.path() + "/COM" + std::to_string(com));
        ASSERT_TRUE(host.ok()) << com;
        host.setRate(19200);
        host.send("AT*FS\rM");
        EXPECT_EQ(host.reply(1), "U");
        if (com == 2) {
            // The rate query and the select go together; the reply is the "M" offer followed by
            // "OK\r\n", 5 bytes.
            host.send("DM");
            EXPECT_EQ(host.reply(5), "MOK\r\n");
            host.setRate(115200);
            host.send("ATFLP\r");
            EXPECT_EQ(host.reply(1), "G");
            host.send(frame(0, pattern(256, 1)));
            EXPECT_EQ(host.reply(4), "OK\r\n");
            host.send("ATFLEND\r");
        }
    }
    int status = -1;
    // Waits for up to 250 × 20 ms = 5 s for --once to end the program after every port was served.
    for (int i = 0; i < 250 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(20000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::filesystem::file_size(out + "/COM2.bin"), 256u);
    // COM1 received no block, so it gets a log but no image file.
    EXPECT_FALSE(std::filesystem::exists(out + "/COM1.bin"));
    EXPECT_TRUE(std::filesystem::exists(out + "/COM1.log"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(links.path() + "/COM3")));
}

}  // namespace

namespace {
// symlink_status does not follow the link, so a link whose target is gone still counts; the
// error_code form returns false for a missing path instead of throwing.
bool linkExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}
}  // namespace

// The link folder is made as given (a first run on a fresh machine), and hot-plug by command
// takes the device's link away and brings a fresh device back.
TEST(ModemSimHotPlug, UnplugAndPlugByCommand) {
    ComLinkDir base;
    // Several folders deep and not yet created, so start() has to make the whole path.
    const std::string dir = base.path() + "/not/yet/there";
    ModemSim sim;
    sim.setLinkDir(dir);
    sim.addPort(1);
    ASSERT_TRUE(sim.start()) << sim.error();
    const std::string link = dir + "/COM1";
    EXPECT_TRUE(linkExists(link));
    sim.unplug(1);
    EXPECT_FALSE(linkExists(link));
    ModemPortOptions next;
    next.offeredRate = 'J';
    sim.plug(1, next);
    EXPECT_TRUE(linkExists(link));
    // One report for the first device and one for the device plugged in.
    const auto devices = sim.deviceReports(1);
    EXPECT_EQ(devices.size(), 2u);
    sim.stop();
    // stop() takes the link away.
    EXPECT_FALSE(linkExists(link));
}

// A device plugged in comes on a pseudo-terminal of its own, and the one it leaves goes with it,
// as a USB adapter's node does; with ownTerminal off the slot keeps its one pseudo-terminal, as
// an adapter that stays plugged in.
TEST(ModemSimHotPlug, EachDeviceHasATerminalOfItsOwnUnlessTheSlotKeepsOne) {
    // The same steps run once with a terminal per device and once with the slot's shared terminal.
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "own terminal" : "the slot's terminal");
        ComLinkDir links;
        ModemSim sim;
        sim.setLinkDir(links.path());
        sim.addPort(1);
        ModemHotPlug plan;
        plan.ownTerminal = own;
        sim.setHotPlug(1, plan);
        ASSERT_TRUE(sim.start()) << sim.error();
        const std::string first = sim.slavePath(1);
        {
            // A host that holds the line when the device is pulled out: its line hangs up
            // only when the terminal goes.
            RawHost holder(first);
            ASSERT_TRUE(holder.ok());
            sim.unplug(1);
            int status = 0;
            // With its own terminal the held line should hang up within 5 s; with a shared one it
            // stays open, so 200 ms of silence ends with status 0.
            holder.read(1, own ? 5000 : 200, &status);
            EXPECT_EQ(status, own ? -1 : 0);
        }
        sim.plug(1, {});
        const std::string second = sim.slavePath(1);
        const auto devices = sim.deviceReports(1);
        ASSERT_EQ(devices.size(), 2u);
        EXPECT_EQ(devices[0].terminal, first);
        EXPECT_EQ(devices[1].terminal, second);
        if (!own) {
            EXPECT_EQ(second, first);
        }
        // The new device answers on its terminal.
        RawHost host(links.path() + "/COM1");
        ASSERT_TRUE(host.ok());
        host.setRate(19200);
        host.send("AT*FS\rM");
        EXPECT_EQ(host.read(1, 2000), "U");
    }
}

// renameOver: the next device's link is renamed over the last one's, so the slot is never
// without a link; each device on its own terminal, the last one's closed once the new is in.
TEST(ModemSimHotPlug, TheNextDeviceCanReplaceTheLastWithNoGap) {
    ComLinkDir links;
    ModemSim sim;
    sim.setLinkDir(links.path());
    sim.addPort(1);
    ModemHotPlug plan;
    plan.devices = 3;
    // Three devices in turn, each taken away 20 ms after it finishes, with the next one's link
    // renamed over the old one.
    plan.removeAfterMs = 20;
    plan.renameOver = true;
    sim.setHotPlug(1, plan);
    ASSERT_TRUE(sim.start()) << sim.error();
    const std::string link = links.path() + "/COM1";
    bool everMissing = false;
    for (std::size_t device = 0; device < 3; ++device) {
        {
            // A short session: the device finishes once the host hangs up after talking.
            RawHost host(link);
            ASSERT_TRUE(host.ok()) << device;
            host.setRate(19200);
            host.send("AT*FS\rM");
            EXPECT_EQ(host.read(1, 2000), "U") << device;
        }
        // The third device is the last in the plan, so no next device is waited for.
        if (device == 2) break;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // While the next device is awaited for up to 10 s, every pass checks whether the link is
        // missing, to catch any moment without one.
        while (sim.deviceReports(1).size() == device + 1 && std::chrono::steady_clock::now() < end)
            everMissing |= !linkExists(link);
        ASSERT_EQ(sim.deviceReports(1).size(), device + 2);
    }
    EXPECT_FALSE(everMissing) << "the slot was seen empty";
    const auto devices = sim.deviceReports(1);
    ASSERT_EQ(devices.size(), 3u);
    for (std::size_t d = 0; d < 3; ++d) {
        // Each device answered exactly one probe, the one its own short session sent.
        EXPECT_EQ(devices[d].readyAnswers, 1) << d;
        if (d > 0) {
            EXPECT_NE(devices[d].terminal, devices[d - 1].terminal) << d;
        }
    }
}
