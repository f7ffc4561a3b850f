// The stand-in library's link over the kit's serial line.
#include "ksl7_link.h"

namespace {
constexpr int kCradleRate = 38400;
}  // namespace

Ksl7Link::~Ksl7Link() {
    // Both modem lines drop when the library lets the port go, as when the port closes with the
    // system's defaults.
    line_.setRts(false);
    line_.close();
}

bool Ksl7Link::writeAll(const std::uint8_t* data, std::size_t size, int timeoutMs) {
    return line_.write(data, size, timeoutMs < 0 ? 0 : timeoutMs, nullptr) == LineResult::Ok;
}

int Ksl7Link::readSome(std::uint8_t* out, std::size_t capacity, int timeoutMs) {
    std::size_t received = 0;
    switch (line_.read(out, capacity, timeoutMs < 0 ? 0 : timeoutMs, &received)) {
        case LineResult::Ok:
            return static_cast<int>(received);
        case LineResult::TimedOut:
            return 0;
        default:
            return -1;  // hung up or failed: the cradle is gone
    }
}

void Ksl7Link::discardInput() {
    line_.discardInput();
}

int Ksl7Link::cts() {
    return line_.cts();
}

std::unique_ptr<Ksl7Link> ksl7link_Open(const char* path, bool* heldElsewhere) {
    auto link = std::make_unique<Ksl7Link>();
    LineOpenError error;
    const bool opened = link->line_.open(path, kCradleRate, &error);
    if (heldElsewhere != nullptr) *heldElsewhere = error.failure == LineOpenFailure::Busy;
    if (!opened) return nullptr;
    return link;
}
