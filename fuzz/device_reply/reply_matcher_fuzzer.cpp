// The reply matcher against a plain search: for any pattern and any byte stream, rm_Feed must
// say 1 exactly from the first byte at which the stream ends with the pattern. The input is
// a pattern selector (the two replies the engine waits for, or a pattern of up to 12 bytes taken
// from the input up to a zero byte), then the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "handshake.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string pattern;
    std::size_t at = 1;
    switch (data[0] % 3) {
        case 0:
            pattern = "OK\r\n";
            break;
        case 1:
            pattern = "ERROR\r\n";
            break;
        default:
            while (at < size && data[at] != 0 && pattern.size() < 12)
                pattern.push_back(static_cast<char>(data[at++]));
            if (at < size && data[at] == 0) ++at;
            break;
    }
    ReplyMatcher matcher;
    rm_Init(&matcher, pattern.c_str());
    std::string stream;
    bool seen = pattern.empty();
    if (seen) check(rm_Feed(&matcher, 'x') == 1);
    for (; at < size; ++at) {
        stream.push_back(static_cast<char>(data[at]));
        if (!seen && stream.size() >= pattern.size() &&
            stream.compare(stream.size() - pattern.size(), pattern.size(), pattern) == 0)
            seen = true;
        check(rm_Feed(&matcher, data[at]) == (seen ? 1 : 0));
        check(matcher.nextExpected >= matcher.patternStart &&
              matcher.nextExpected <= matcher.patternStart + pattern.size());
    }
    return 0;
}
