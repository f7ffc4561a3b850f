// What the console says about the image before it writes it: size, SHA-256 and where its
// transfer blocks start (to count the blocks a port got through), all taken from the run's one
// copy of the image, which every port then sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_copy.h"

struct ImageFacts {
    std::string path;
    bool readable = false;
    std::uint64_t size = 0;
    std::string sha256;                     // lower-case hex; empty when unreadable
    std::vector<std::int32_t> blockStarts;  // in sending order; empty for a bad image
    ImageCopyPtr copy;                      // the run's copy: every job sends from it
};

// Reads the image at path once, for the whole run. options are those of the run's jobs.
ImageFacts image_Facts(const std::string& path, uint32_t options);
// The facts of a copy already read.
ImageFacts image_FactsOf(ImageCopyPtr copy);
// Blocks acknowledged when the last acknowledged block started at address (-1: none yet).
int image_BlocksUpTo(const ImageFacts& facts, std::int64_t address);
