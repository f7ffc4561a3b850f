// Fixed work for callgrind, so instruction counts of the image reader and the reply matcher can
// be compared from one change to the next (counts are stable where times are not).
//
//   instruction_driver make-hex FILE KIB   writes an image of KIB KiB in 16-byte records
//   instruction_driver hex FILE            reads FILE once, checks it, cuts it with upd_NextBlock
//   instruction_driver matcher BYTES       feeds BYTES of modem answers to rm_Feed
//
// The measured functions are picked out with callgrind's --toggle-collect (see
// instruction_counts.sh), so setting up and printing do not count.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "handshake.h"
#include "image_reader.h"

namespace {

int makeHex(const char* path, long kib) {
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr || kib <= 0) return 2;
    unsigned value = 1;
    for (long at = 0; at < kib * 1024; at += 16) {
        if (at % 0x10000 == 0 && at > 0) {
            const unsigned page = static_cast<unsigned>(at >> 16);
            std::fprintf(f, ":02000004%04X%02X\n", page,
                         (0x100 - ((6 + (page >> 8) + (page & 0xFF)) & 0xFF)) & 0xFF);
        }
        unsigned sum = 16 + (at >> 8 & 0xFF) + (at & 0xFF);
        std::fprintf(f, ":10%04X00", static_cast<unsigned>(at & 0xFFFF));
        for (int i = 0; i < 16; ++i) {
            value = value * 1103515245u + 12345u;
            const unsigned b = value >> 24;
            std::fprintf(f, "%02X", b);
            sum += b;
        }
        std::fprintf(f, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    }
    std::fputs(":00000001FF\n", f);
    return std::fclose(f) == 0 ? 0 : 1;
}

int readHex(const char* path) {
    const ImageCopyPtr image = ImageCopy::load(path);
    if (!image->usable()) return 2;
    auto reader = std::make_unique<ImageReader>();
    upd_StartImage(reader.get(), image.get());
    long blocks = 0, bytes = 0;
    int n = 0;
    while ((n = upd_NextBlock(reader.get(), UPD_BLOCK_CAPACITY, 0)) > 0) {
        ++blocks;
        bytes += n;
    }
    std::printf("%ld blocks, %ld bytes\n", blocks, bytes);
    return n == 0 ? 0 : 1;
}

// What a host reads while it waits for verdicts: echoes of its commands, blank lines, near
// misses ("ERRORK", "OOK", "ERRERROR"), refusals and acknowledgements. Every 48 bytes hold
// three "OK\r\n" and two "ERROR\r\n".
int feedMatcher(long count) {
    static const char kStream[] =
        "ATFLP\r\r\nOK\r\n"
        "ERROR\r\n"
        "\r\nERRORK\r\nOK\r\n"
        "OOK\r\n"
        "ERRERROR\r\n";
    const std::size_t period = sizeof kStream - 1;
    std::string text(static_cast<std::size_t>(count), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = kStream[i % period];
    long oks = 0, errors = 0;
    ReplyMatcher ok, error;
    rm_Init(&ok, "OK\r\n");
    rm_Init(&error, "ERROR\r\n");
    for (unsigned char c : text) {
        // As the reply wait does: ERROR first, and a fresh pair after every verdict.
        if (rm_Feed(&error, c)) {
            ++errors;
        } else if (rm_Feed(&ok, c)) {
            ++oks;
        } else {
            continue;
        }
        rm_Init(&ok, "OK\r\n");
        rm_Init(&error, "ERROR\r\n");
    }
    std::printf("%ld bytes, %ld OK, %ld ERROR\n", count, oks, errors);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "make-hex") == 0)
        return makeHex(argv[2], std::atol(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "hex") == 0) return readHex(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "matcher") == 0) return feedMatcher(std::atol(argv[2]));
    std::fprintf(stderr, "usage: %s make-hex FILE KIB | hex FILE | matcher BYTES\n", argv[0]);
    return 2;
}
