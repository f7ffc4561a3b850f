// The engine's waits on arbitrary device bytes, through a real pseudo-terminal: the device side
// writes the input, lets the engine read all of it, then hangs up, so every input ends in
// milliseconds instead of at a protocol time-out (a wait that missed the hang-up would run into
// libFuzzer's -timeout and be reported as a hang).
//
// The first input byte picks the wait (the verdict, the go-ahead, the ready answer or the offered
// rate); the rest is what the modem sends. The result must be the one a plain reading of the
// bytes gives: the first complete "ERROR\r\n" or "OK\r\n", the first "G", the first byte (the first
// that is not a late "U" for the rate query).
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "handshake.h"
#include "program.h"
#include "pty_pair.h"
#include "serial.h"

namespace {

// The N_TTY input buffer holds 4096 bytes; all of the input must fit before the engine reads.
constexpr std::size_t kMaxStream = 4000;

void check(bool holds) {
    if (!holds) std::abort();
}

int pending(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

bool endsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

int expectedReply(const std::string& stream) {
    std::string seen;
    for (char c : stream) {
        seen.push_back(c);
        if (endsWith(seen, "ERROR\r\n")) return 3;
        if (endsWith(seen, "OK\r\n")) return 0;
    }
    return 1;
}

ComLinkDir& links() {
    static ComLinkDir dir;
    static bool exported = (dir.exportEnv(), true);
    (void)exported;
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int which = data[0] % 4;
    const std::string stream(reinterpret_cast<const char*>(data + 1),
                             size - 1 < kMaxStream ? size - 1 : kMaxStream);

    PtyPair pty;
    links().link(1, pty.slavePath());
    SerialPort port;
    check(urs_OpenPort(&port, "\\\\.\\COM1") == 0);
    const int slave = static_cast<int>(port.line.nativeHandle());

    if (!stream.empty()) pty.write(stream);
    // Everything is in the engine's input queue before it starts reading.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (pending(slave) < static_cast<int>(stream.size()) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    const bool delivered = pending(slave) == static_cast<int>(stream.size());

    // The device hangs up once the engine has read everything (or has returned). The input
    // queue can read as empty for a moment while bytes are still on their way into it, and a
    // hang-up throws away what is unread, so the queue must stay empty for a few milliseconds.
    std::atomic<bool> returned{false};
    std::thread device([&] {
        int emptyChecks = 0;
        while (!returned.load() && emptyChecks < 5) {
            emptyChecks = pending(slave) > 0 ? 0 : emptyChecks + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pty.closeMaster();
    });

    int result = -1;
    int32_t rate = 0;
    switch (which) {
        case 0:
            result = upd_WaitReply(&port);
            check(result == 0 || result == 1 || result == 3);
            if (delivered) check(result == expectedReply(stream));
            break;
        case 1:
            result = upd_WaitGoAhead(&port);
            check(result == 0 || result == 1);
            if (delivered) check(result == (stream.find('G') != std::string::npos ? 0 : 1));
            break;
        case 2:
            result = upd_ReadReady(&port);
            if (delivered) check(result == (stream.empty() ? 1 : stream[0] == 'U' ? 0 : 2));
            break;
        default: {
            // Late ready answers ("U") before the rate letter are skipped.
            result = upd_ReadOfferedRate(&port, &rate);
            const std::size_t first = stream.find_first_not_of('U');
            const int c =
                first == std::string::npos ? -1 : static_cast<unsigned char>(stream[first]);
            const int32_t want = c == 'J' ? 19200 : c == 'K' ? 38400 : c == 'M' ? 115200 : 0;
            if (delivered) check(result == (c < 0 ? 1 : want != 0 ? 0 : 2));
            if (result == 0) check(rate == want);
            break;
        }
    }
    // Every wait leaves no deadline behind.
    check(port.deadlineStartSec == 0);
    returned.store(true);
    device.join();
    urs_ClosePort(&port);
    check(!port.line.isOpen());
    return 0;
}
