// --check: what a run would make of an image, without a device. The image is taken as a run
// takes it (the same checked copy, the same cut with the run's option word), and the update's
// shortest possible time at each line rate is worked out from the blocks it cuts and the
// commands the run sends (-b adds the boot-code setup commands after the rate switch).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_copy.h"

// The line rates the loader can agree, lowest first.
const std::vector<int32_t>& cli_LineRates();

// The time the protocol itself needs for one update: every byte on the wire, both ways, at 10
// bits, plus the handshake's fixed pauses, for the option word of a run (probe every 10 ms,
// loader entry at 19200) and an answer to the first probe.
struct WireBudget {
    int64_t loaderBytes = 0;     // at the agreed rate: blocks, their commands and answers
    int64_t handshakeBytes = 0;  // at 19200
    double lineSeconds = 0;
    double pauseSeconds = 0;
    double total() const { return lineSeconds + pauseSeconds; }
};
// For blocks of the given lengths (data bytes each) at rate; bootCode as -b sets it.
WireBudget cli_WireBudget(const std::vector<int32_t>& blockLengths, int32_t rate, bool bootCode);

struct ImageSurvey {
    std::string path;
    uint64_t size = 0;
    std::string sha256;                  // of the file
    uint64_t dataBytes = 0;              // addresses the image gives
    uint64_t repeatedBytes = 0;          // of those, given by more than one record (the same byte)
    std::vector<AddressRange> ranges;    // those addresses, merged
    std::vector<int32_t> blockLengths;   // the transfer blocks, in sending order
    int sectors = 0;                     // 16 KB sectors the blocks enter
    bool addressOrder = false;           // cut in address order (the file goes back)
    std::vector<double> minimumSeconds;  // per cli_LineRates() rate
};

// The survey of a usable copy; bootCode as -b sets it.
ImageSurvey cli_SurveyImage(const ImageCopy& copy, bool bootCode);
// The survey for a person: one "name: value" line per fact.
std::string cli_SurveyText(const ImageSurvey& survey);
