// The stand-in library's link: the kit's serial line, held exclusively while the library has
// the port open.
#include "ksl7_link.h"

#include "serial_line.h"

namespace {

constexpr int kCradleRate = 38400;

class LineLink final : public Ksl7Link {
  public:
    ~LineLink() override {
        // Both modem lines drop when the library lets the port go, as when the port closes
        // with the system's defaults.
        line_.setRts(false);
        line_.close();
    }

    bool open(const char* path, LineOpenError* error) {
        return line_.open(path, kCradleRate, error);
    }

    bool writeAll(const std::uint8_t* data, std::size_t size, int timeoutMs) override {
        return line_.write(data, size, timeoutMs < 0 ? 0 : timeoutMs, nullptr) == LineResult::Ok;
    }

    int readSome(std::uint8_t* out, std::size_t capacity, int timeoutMs) override {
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

    void discardInput() override { line_.discardInput(); }

    int cts() override { return line_.cts(); }

  private:
    SerialLine line_;
};

}  // namespace

std::unique_ptr<Ksl7Link> ksl7link_Open(const char* path, bool* heldElsewhere) {
    auto link = std::make_unique<LineLink>();
    LineOpenError error;
    const bool opened = link->open(path, &error);
    if (heldElsewhere != nullptr) *heldElsewhere = error.failure == LineOpenFailure::Busy;
    if (!opened) return nullptr;
    return link;
}
