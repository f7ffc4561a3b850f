/*
 * Builds and parses the frames exchanged with the cradle. encode writes STX, command, length, the
 * data and a check byte in one go. Decoder::push takes one byte at a time and returns kDone once a
 * whole frame's check balances. After kDone or kBadCheck it goes back to waiting for STX, and
 * command() and data() keep the last frame until the next STX arrives.
 */
#include "ksl7_frame.h"

namespace ksl7frame {

std::vector<std::uint8_t> encode(std::uint8_t command, const std::uint8_t* data, std::size_t size) {
    // The cap keeps the length within the single length byte.
    if (size > kMaxData) size = kMaxData;
    std::vector<std::uint8_t> out;
    out.reserve(size + 4);
    out.push_back(kStx);
    out.push_back(command);
    out.push_back(static_cast<std::uint8_t>(size));
    unsigned sum = command + static_cast<unsigned>(size);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(data[i]);
        sum += data[i];
    }
    // For example, command 0x10 with no data sums to 0x10 and gets check 0xF0, since 0x10 + 0 +
    // 0xF0 = 0x100. A sum whose low byte is 0 gives 0x100, which the cast turns into 0.
    out.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return out;
}

Decoder::State Decoder::push(std::uint8_t byte) {
    switch (step_) {
        case Step::kStx:
            // Other bytes are dropped here. Once a frame has started, an STX byte counts as an
            // ordinary byte.
            if (byte == kStx) {
                step_ = Step::kCommand;
                data_.clear();
            }
            return State::kNeedMore;
        case Step::kCommand:
            command_ = byte;
            sum_ = byte;
            step_ = Step::kLength;
            return State::kNeedMore;
        case Step::kLength:
            length_ = byte;
            sum_ += byte;
            // A zero length skips the data step, so the next byte is read as the check.
            step_ = length_ == 0 ? Step::kCheck : Step::kData;
            return State::kNeedMore;
        case Step::kData:
            data_.push_back(byte);
            sum_ += byte;
            if (data_.size() == length_) step_ = Step::kCheck;
            return State::kNeedMore;
        case Step::kCheck:
            step_ = Step::kStx;
            // After a bad check the decoder does not look back into that frame's bytes; it starts
            // over at the next STX.
            return ((sum_ + byte) & 0xFF) == 0 ? State::kDone : State::kBadCheck;
    }
    return State::kNeedMore;
}

}  // namespace ksl7frame
