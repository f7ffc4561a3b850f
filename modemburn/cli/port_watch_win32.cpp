// Windows: no notice is taken. A station there goes by its looks alone: a COM port that is
// missing at one of them. The system gives each USB adapter with a serial number a COM name of
// its own, so a swapped adapter mostly shows as another port, not as a change of this one.
#include <thread>

#include "port_watch.h"

struct PortWatch::Impl {};

PortWatch::PortWatch(std::size_t /*slots*/) : impl_(std::make_unique<Impl>()) {}

PortWatch::~PortWatch() = default;

bool PortWatch::counting() const {
    return false;
}

void PortWatch::follow(std::size_t /*slot*/, const std::string& /*path*/) {}

void PortWatch::collect() {}

std::uint64_t PortWatch::changes(std::size_t /*slot*/) const {
    return 0;
}

void PortWatch::wait(std::chrono::milliseconds timeout) {
    std::this_thread::sleep_for(timeout);
}
