// Frames between the stand-in library and the scanner cradle (docs/scanner-protocol.md):
//   STX(0x02) command length data[length] check
// where check makes command + length + every data byte + check a multiple of 256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksl7frame {

constexpr std::uint8_t kStx = 0x02;
constexpr std::size_t kMaxData = 255;
constexpr std::uint8_t kReplyBit = 0x80;  // a reply's command is the request's with this bit

// Requests of the host.
enum Command : std::uint8_t {
    kPresence = 0x10,
    kInfo = 0x11,
    kCount = 0x12,
    kPacket = 0x13,
    kClear = 0x14,
    kGetTime = 0x15,
    kSetTime = 0x16,
    kEnd = 0x17,
};

// First data byte of every reply.
enum Status : std::uint8_t {
    kOk = 0,
    kNoScanner = 1,
    kBadRequest = 2,
    kFailed = 3,
    kNoSuchPacket = 4,
};

// The bytes of one frame; data beyond kMaxData is not sent (callers never pass more).
std::vector<std::uint8_t> encode(std::uint8_t command, const std::uint8_t* data, std::size_t size);

// Collects one frame from a byte stream. Bytes before STX are skipped.
class Decoder {
  public:
    enum class State { kNeedMore, kDone, kBadCheck };
    State push(std::uint8_t byte);
    std::uint8_t command() const { return command_; }
    const std::vector<std::uint8_t>& data() const { return data_; }

  private:
    enum class Step { kStx, kCommand, kLength, kData, kCheck };
    Step step_ = Step::kStx;
    std::uint8_t command_ = 0;
    std::size_t length_ = 0;
    unsigned sum_ = 0;
    std::vector<std::uint8_t> data_;
};

}  // namespace ksl7frame
