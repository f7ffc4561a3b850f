#include "image_facts.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "image_digest.h"
#include "image_reader.h"

namespace {

std::string hexOf(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

bool digest(std::FILE* file, ImageFacts* facts) {
    Sha256Sum sum{};
    if (!digest_Sha256(file, &facts->size, &sum)) return false;
    facts->sha256 = hexOf(sum.data(), static_cast<unsigned>(sum.size()));
    return true;
}

// The engine's own reader, so the block count is the one the modem sees.
void readBlocks(std::FILE* file, uint32_t options, ImageFacts* facts) {
    auto reader = std::make_unique<ImageReader>();
    upd_ResetReader(reader.get());
    std::rewind(file);
    int length;
    while ((length = upd_NextBlock(reader.get(), file, UPD_BLOCK_CAPACITY, options)) > 0)
        facts->blockStarts.push_back(reader->blockStart);
    if (length < 0) facts->blockStarts.clear();
}

}  // namespace

ImageFacts image_Facts(const std::string& path, uint32_t options) {
    ImageFacts facts;
    facts.path = path;
    // Only a plain file: opening a pipe would wait for a writer that never comes, and the
    // engine refuses anything else anyway.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return facts;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                            &std::fclose);
    if (!file) return facts;
    facts.readable = digest(file.get(), &facts);
    if (facts.readable) readBlocks(file.get(), options, &facts);
    return facts;
}

int image_BlocksUpTo(const ImageFacts& facts, std::int64_t address) {
    if (address < 0) return 0;
    const auto it = std::find(facts.blockStarts.begin(), facts.blockStarts.end(), address);
    return it == facts.blockStarts.end() ? 0 : static_cast<int>(it - facts.blockStarts.begin()) + 1;
}
