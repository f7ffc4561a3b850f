// The check's walk over an image with a look at every good data record, for the run's copy: it
// classifies and indexes the image in the same pass that checks it. Not for front ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image_check.h"

class HexRecordVisitor {
  public:
    // A good data record with at least one byte; digitsAt is the index of its first data digit.
    virtual void onData(const HexRecord& record, size_t digitsAt) = 0;

  protected:
    ~HexRecordVisitor() = default;
};

// upd_CheckImage, telling visitor (when not null) of every data record up to the first fault.
HexCheckResult upd_WalkImage(const uint8_t* data, size_t size, HexRecordVisitor* visitor);

// The byte of the two hex digits at p, in a copy the check has passed (so they are hex digits).
inline uint8_t upd_CheckedPairAt(const char* p) {
    auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    return static_cast<uint8_t>(value(p[0]) << 4 | value(p[1]));
}
