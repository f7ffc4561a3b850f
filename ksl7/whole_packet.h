// One packet read whole, for both scanner programs: the library is asked for the packet's
// length first and the packet is read into a buffer that holds it, so long (2D) barcodes are
// never cut without a word. Only ksl7.h is called; the program links the library it runs with.
#pragma once

#include <vector>

namespace wholepacket {

// The scanner's longest packet: the read for a library that cannot tell a packet's length.
inline constexpr int kScannerMaxPacket = 100;
// A length answer above this is not believed (a packet's frame holds at most 255 bytes); the
// read is made with this capacity and counts as cut.
inline constexpr int kLargestBelievedPacket = 4096;

struct WholePacket {
    int result = 0;                    // of the read itself: the length copied, <= 0: none
    std::vector<unsigned char> bytes;  // what was copied (empty when result <= 0)
    bool cut = false;                  // may hold less than the scanner stores
};

// The capacity for a packet whose length question answered wholeLength (<= 0: no answer).
// Shorter packets are still read with the program's classic capacity, so the library sees the
// same read as before the length question.
int ReadCapacity(int wholeLength, int classicCapacity);
// Whether a copy of copied bytes (the read's result) into a buffer of capacity holds the whole
// packet of wholeLength bytes (<= 0: unknown).
bool CopyMayBeCut(int wholeLength, int capacity, int copied);

// Asks ksl7GetPacket(NULL, index, 0) for the length, then reads the packet.
WholePacket ReadWholePacket(int index, int classicCapacity);

}  // namespace wholepacket
