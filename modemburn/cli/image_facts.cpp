/*
 * Gathers an image's facts from one loaded ImageCopy and keeps that copy for the jobs. It also
 * turns the start address of the last acknowledged block into a block count.
 */
#include "image_facts.h"

#include <algorithm>
#include <utility>

ImageFacts image_Facts(const std::string& path, uint32_t options) {
    (void)options;  // the option word changes bytes of a block, never where blocks start
    ImageFacts facts = image_FactsOf(ImageCopy::load(path));
    facts.path = path;
    return facts;
}

ImageFacts image_FactsOf(ImageCopyPtr copy) {
    ImageFacts facts;
    facts.path = copy->path();
    facts.readable = copy->loadResult() == IMAGE_LOADED;
    // An image that did not load reports size 0.
    facts.size = facts.readable ? copy->size() : 0;
    facts.sha256 = copy->sha256();
    facts.blockStarts = copy->blockStarts();
    facts.copy = std::move(copy);
    return facts;
}

int image_BlocksUpTo(const ImageFacts& facts, std::int64_t address) {
    if (address < 0) return 0;
    const auto it = std::find(facts.blockStarts.begin(), facts.blockStarts.end(), address);
    // With block starts {0x000, 0x400, 0x800}, address 0x400 is found at index 1, giving 2 blocks.
    // An address that is not a block start gives 0.
    return it == facts.blockStarts.end() ? 0 : static_cast<int>(it - facts.blockStarts.begin()) + 1;
}
