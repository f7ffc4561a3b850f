// The emulator against hand-written frames, so it is checked apart from the library it serves.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "scan_device.h"
#include "scan_sim.h"
#include "wait_until.h"

namespace {

// Two upper-case digits per byte, separated by single spaces, the form of the tables below: bytes
// 0x02 0x90 give "02 90".
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes two digits every three characters, so "02 10" yields bytes 0x02 and 0x10, and an empty
// text yields no bytes.
std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size() + 1; i += 3)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// A parse failure is recorded with the parser's message, and the test goes on with whatever sc
// holds.
ScanScenario scenario(const std::string& json) {
    ScanScenario sc;
    std::string error;
    EXPECT_TRUE(scan_ParseScenario(json, &sc, &error)) << error;
    return sc;
}

// The host's end of the line: the pty slave, raw.
class Host {
  public:
    // Opens the slave as a host program would; raw mode passes every byte unchanged.
    explicit Host(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    ~Host() { ::close(fd_); }
    // After writing the request, collects reply bytes until timeoutMs passes with nothing new, so
    // a reply split over several reads comes back whole and a silent device gives "". Each call
    // therefore waits at least timeoutMs.
    std::string ask(const std::string& request, int timeoutMs = 300) {
        EXPECT_EQ(::write(fd_, request.data(), request.size()),
                  static_cast<ssize_t>(request.size()));
        std::string got;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return got;
            char buf[512];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return got;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_ = -1;
};

struct ExchangeCase {
    const char* name;
    const char* scenario;
    const char* request;  // hex
    const char* reply;    // hex; empty: no reply
};

// Each case starts its own emulator from its scenario and sends one request; an empty reply means
// nothing arrives within ask's 300 ms.
const ExchangeCase kExchanges[] = {
    {"presence_docked", "{}", "02 10 00 F0", "02 90 02 00 01 6D"},
    {"presence_undocked", R"({"docked":false})", "02 10 00 F0", "02 90 02 00 00 6E"},
    {"info_undocked_says_no_scanner", R"({"docked":false})", "02 11 00 EF", "02 91 01 01 6D"},
    {"count_two", R"({"packets":[[0,1],[0,2]]})", "02 12 00 EE", "02 92 03 00 00 02 69"},
    {"packet_object_with_stamp",
     R"({"packets":[{"code":4,"data":"AB","stamp":"2024-03-05 14:30:15"}]})", "02 13 02 00 00 EB",
     "02 93 09 00 00 04 41 42 60 CA E7 8F 3D"},
    {"packet_index_out_of_range", R"({"packets":[[0,1]]})", "02 13 02 00 01 EA", "02 93 01 04 68"},
    {"info_layout",
     R"({"device_id":[1,171],"sw_version":"V1","protocol":3,"status":5,"ascii_mode":1,"rtc_mode":0})",
     "02 11 00 EF", "02 91 0B 00 03 05 01 00 02 01 AB 02 56 31 24"},
    {"bad_check_is_ignored", "{}", "02 10 00 F1", ""},
    {"noise_before_request_is_skipped", "{}", "FF 00 13 02 10 00 F0", "02 90 02 00 01 6D"},
    {"unknown_command_is_refused", "{}", "02 20 00 E0", "02 A0 01 02 5D"},
    {"fault_error", R"({"faults":{"count":"error"}})", "02 12 00 EE", "02 92 01 03 6A"},
    {"fault_silent", R"({"faults":{"count":"silent"}})", "02 12 00 EE", ""},
    {"fault_truncate", R"({"faults":{"count":"truncate"}})", "02 12 00 EE", "02 92 03"},
    {"fault_garbage", R"({"faults":{"presence":"garbage"}})", "02 10 00 F0",
     "FF 13 02 90 02 00 01 37"},
    {"fault_wrong_command", R"({"faults":{"end":"wrong_command"}})", "02 17 00 E9",
     "02 96 01 00 69"},
};

// Lets gtest show a case by its name rather than its raw fields.
void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

// The sim is started before the Host opens the slave; the ScanSim already holds the slave open, so
// the open does not depend on the thread's timing.
TEST_P(ExchangeTest, AnswersAsDocumented) {
    const ExchangeCase& c = GetParam();
    ScanSim sim(scenario(c.scenario));
    sim.start();
    Host host(sim.slavePath());
    EXPECT_EQ(hex(host.ask(unhex(c.request))), c.reply);
}

// Case names become test names, so each must be unique and made of characters gtest accepts.
INSTANTIATE_TEST_SUITE_P(Frames, ExchangeTest, ::testing::ValuesIn(kExchanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanSimTest, KeepsTheClockAndClearsWhatTheHostSets) {
    ScanSim sim(scenario(R"({"packets":[[0,1]]})"));
    sim.start();
    Host host(sim.slavePath());
    EXPECT_EQ(hex(host.ask(unhex("02 16 06 0A 1E 0E 1C 02 0B 85"))), "02 96 01 00 69");
    EXPECT_EQ(hex(host.ask(unhex("02 15 00 EB"))), "02 95 07 00 0A 1E 0E 1C 02 0B 05");
    EXPECT_EQ(hex(host.ask(unhex("02 14 00 EC"))), "02 94 01 00 6B");
    EXPECT_EQ(hex(host.ask(unhex("02 12 00 EE"))), "02 92 03 00 00 00 6B");
    // inspect reads the count under the sim's lock, because the serving thread may be inside
    // receive at the same moment.
    EXPECT_EQ(sim.inspect([](const ScanDevice& d, long) { return d.clears(); }), 1);
}

// The first request is answered long before the docking at 1 s, even on a loaded machine; the
// second goes out once the emulator's clock has passed it.
TEST(ScanSimTest, TimelineDocksAnotherScanner) {
    ScanSim sim(scenario(R"({"docked":false,"timeline":[
        {"at_ms":1000,"docked":true,"packets":[[0,1],[0,2],[0,3]]}]})"));
    sim.start();
    Host host(sim.slavePath());
    EXPECT_EQ(hex(host.ask(unhex("02 10 00 F0"))), "02 90 02 00 00 6E");
    // The ms that inspect passes is the sim's elapsed time; once it exceeds 1000, run has called
    // advance past the docking event before it reads the next request.
    ASSERT_TRUE(
        WaitUntil([&] { return sim.inspect([](ScanDevice&, long ms) { return ms > 1000; }); }));
    EXPECT_EQ(hex(host.ask(unhex("02 10 00 F0"))), "02 90 02 00 01 6D");
    EXPECT_EQ(hex(host.ask(unhex("02 12 00 EE"))), "02 92 03 00 00 03 68");
}

// A request frame: start byte, command, length, payload, check byte.
std::string frame(int command, const std::string& payload = {}) {
    // Check byte: command, length and payload bytes plus it sum to 0 mod 256. frame(0x11): total
    // 17, (256 - 17) % 256 = 0xEF, giving "02 11 00 EF", the table's info request. The outer % 256
    // makes a total of 0 give check 0 rather than 256.
    std::string f{'\x02', static_cast<char>(command), static_cast<char>(payload.size())};
    f += payload;
    int total = command + static_cast<int>(payload.size());
    for (unsigned char c : payload) total += c;
    return f + static_cast<char>((256 - total % 256) % 256);
}
const std::string kInfo = frame(0x11);
// Two zero payload bytes: 0x13 + 2 = 21, check 0xEB, the same bytes as the table's first packet
// request.
const std::string kFirstPacket = frame(0x13, std::string("\0\0", 2));

// Each docking may bring a scanner of its own: the info reply carries its Device ID.
TEST(ScanDeviceTest, ADockingBringsItsOwnDeviceId) {
    ScanDevice d(scenario(R"({"device_id":[1,2],"sw_version":"V",
        "timeline":[{"at_ms":1000,"docked":false},
                    {"at_ms":2000,"docked":true,"device_id":[3,4,5],"packets":[[0,1]]},
                    {"at_ms":3000,"docked":true,"packets":[[0,2]]}]})"));
    // ScanDevice is driven directly with explicit times, with no thread or clock involved. The
    // test expects receive at 2000 to already answer with the Device ID of the event at 2000,
    // without a separate advance.
    EXPECT_EQ(hex(d.receive(kInfo, 0)), "02 91 0A 00 02 00 01 01 02 01 02 01 56 05");
    EXPECT_EQ(hex(d.receive(kInfo, 2000)), "02 91 0B 00 02 00 01 01 03 03 04 05 01 56 FA");
    // A docking that names no Device ID keeps the last one.
    d.advance(3000);
    EXPECT_EQ(d.deviceId(), (std::vector<std::uint8_t>{3, 4, 5}));
}

// "after": the swap waits for the host's requests and a quiet spell after them, so a test can
// swap scanners inside a pause of the host's whatever the machine's load.
TEST(ScanDeviceTest, ASwapCanWaitForTheHostToPause) {
    // The event waits for one packet request followed by 300 ms without requests; the count
    // request at 0 is of another kind and does not count toward it.
    ScanDevice d(scenario(R"({"packets":[[0,1]],"device_id":[1],
        "timeline":[{"after":"packet","quiet_ms":300,"device_id":[9],"packets":[[0,2]]}]})"));
    EXPECT_EQ(hex(d.receive(frame(0x12), 0)), "02 92 03 00 00 01 6A");  // no packet read yet
    d.advance(5000);
    EXPECT_EQ(hex(d.receive(kFirstPacket, 5000)), "02 93 03 00 00 01 69");
    EXPECT_EQ(hex(d.receive(kFirstPacket, 5100)), "02 93 03 00 00 01 69");  // 100 ms: not quiet
    // Packet requests came at 5000 and 5100; at 5399 only 299 ms have passed since the last, so
    // the old scanner stays. At 5400 the quiet spell is complete, and the swap takes effect before
    // that request is answered.
    d.advance(5399);
    EXPECT_EQ(d.deviceId(), std::vector<std::uint8_t>{1});
    EXPECT_EQ(hex(d.receive(kFirstPacket, 5400)), "02 93 03 00 00 02 68");
    EXPECT_EQ(d.deviceId(), std::vector<std::uint8_t>{9});
}

TEST(ScanSimTest, AScanIsStoredAfterTheOthers) {
    ScanSim sim(scenario(R"({"packets":[[0,1]]})"));
    sim.start();
    Host host(sim.slavePath());
    EXPECT_EQ(hex(host.ask(unhex("02 12 00 EE"))), "02 92 03 00 00 01 6A");
    // The scan runs inside inspect so the packet is pushed under the lock while the serving thread
    // runs; the lambda returns 0 because inspect returns f's result.
    sim.inspect([](ScanDevice& d, long) {
        d.scan({0, 2});
        return 0;
    });
    EXPECT_EQ(hex(host.ask(unhex("02 12 00 EE"))), "02 92 03 00 00 02 69");
}

TEST(ScanSimTest, FaultOnlyHitsTheNamedRequestsOfItsKind) {
    // fault_only counts presence requests from 1, so only the second one goes unanswered; the
    // third is answered again.
    ScanSim sim(scenario(R"({"faults":{"presence":"silent"},"fault_only":{"presence":[2]}})"));
    sim.start();
    Host host(sim.slavePath());
    EXPECT_EQ(hex(host.ask(unhex("02 10 00 F0"))), "02 90 02 00 01 6D");
    EXPECT_EQ(hex(host.ask(unhex("02 10 00 F0"))), "");
    EXPECT_EQ(hex(host.ask(unhex("02 10 00 F0"))), "02 90 02 00 01 6D");
}

TEST(ScanSimTest, ServesAgainAfterTheHostClosesAndReopens) {
    ScanSim sim(scenario("{}"));
    sim.start();
    { Host first(sim.slavePath()); }
    Host second(sim.slavePath());
    EXPECT_EQ(hex(second.ask(unhex("02 10 00 F0"))), "02 90 02 00 01 6D");
}

TEST(ScanScenarioTest, RejectsMalformedScenarios) {
    // Each text must be refused with a non-empty message.
    for (const char* json :
         {"[1]", "{", R"({"packets":[[300]]})", R"({"clock":[1,2,3]})",
          R"({"packets":[{"code":1,"stamp":"yesterday"}]})", R"({"timeline":[{"docked":true}]})",
          R"({"timeline":[{"at_ms":1,"device_id":"A"}]})", R"({"faults":{"count":3}})",
          R"({"fault_only":{"presence":"2"}})"}) {
        ScanScenario sc;
        std::string error;
        EXPECT_FALSE(scan_ParseScenario(json, &sc, &error)) << json;
        EXPECT_FALSE(error.empty()) << json;
    }
}

}  // namespace
