// The scanner library's frame decoder fed as a cradle feeds it: the bytes arrive in reads of
// varying size (up to the library's 256-byte buffer), and a new decoder starts for every request
// once a frame is complete or refused. The first input byte picks the read sizes.
//
// Beyond "no crash": a completed frame must be exactly the tail of what was fed, re-encoded
// (STX, command, length, data, check), and its data must fit the length byte; a frame whose
// check does not add up must never complete.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ksl7_frame.h"

namespace fr = ksl7frame;

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// What a frame must look like when the decoder says it is complete.
void checkDone(const fr::Decoder& decoder, const std::vector<std::uint8_t>& fed) {
    const auto& data = decoder.data();
    check(data.size() <= fr::kMaxData);
    std::vector<std::uint8_t> frame = fr::encode(decoder.command(), data.data(), data.size());
    check(fed.size() >= frame.size());
    for (std::size_t i = 0; i < frame.size(); ++i)
        check(fed[fed.size() - frame.size() + i] == frame[i]);
    unsigned sum = decoder.command() + static_cast<unsigned>(data.size());
    for (std::uint8_t b : data) sum += b;
    sum += frame.back();
    check((sum & 0xFF) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size == 0) return 0;
    unsigned seed = input[0];
    const std::uint8_t* bytes = input + 1;
    const std::size_t count = size - 1;

    fr::Decoder decoder;
    std::vector<std::uint8_t> fed;  // since the current decoder started
    std::size_t at = 0;
    while (at < count) {
        // One read of the link: 1..256 bytes.
        seed = seed * 1103515245u + 12345u;
        std::size_t chunk = 1 + (seed >> 16) % 256;
        if (chunk > count - at) chunk = count - at;
        for (std::size_t i = 0; i < chunk; ++i) {
            const std::uint8_t b = bytes[at + i];
            fed.push_back(b);
            const fr::Decoder::State s = decoder.push(b);
            if (s == fr::Decoder::State::kNeedMore) continue;
            if (s == fr::Decoder::State::kDone) {
                checkDone(decoder, fed);
                // What the library does with a reply: command with the reply bit, then status.
                const auto& data = decoder.data();
                if (!data.empty()) (void)(data[0] == fr::kOk);
            }
            // The library answers the request here and starts over with the next one.
            decoder = fr::Decoder();
            fed.clear();
        }
        at += chunk;
    }
    return 0;
}
