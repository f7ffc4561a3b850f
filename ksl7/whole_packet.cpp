#include "whole_packet.h"

#include <algorithm>

#include "ksl7.h"

namespace wholepacket {

int ReadCapacity(int wholeLength, int classicCapacity) {
    if (wholeLength <= 0) return kScannerMaxPacket;
    return std::clamp(wholeLength, classicCapacity, kLargestBelievedPacket);
}

bool CopyMayBeCut(int wholeLength, int capacity, int copied) {
    if (copied <= 0) return false;                    // nothing was read, so nothing was cut
    if (copied > capacity) return true;               // claims more than fitted: the rest is lost
    if (wholeLength <= 0) return copied == capacity;  // a full buffer may hide more
    return copied < wholeLength;
}

WholePacket ReadWholePacket(int index, int classicCapacity) {
    const int wholeLength = ksl7GetPacket(nullptr, index, 0);
    const int capacity = ReadCapacity(wholeLength, classicCapacity);
    std::vector<unsigned char> buffer(static_cast<std::size_t>(capacity));
    WholePacket p;
    p.result = ksl7GetPacket(buffer.data(), index, capacity);
    p.cut = CopyMayBeCut(wholeLength, capacity, p.result);
    if (p.result > 0) {
        // Never past what the library may have written, whatever it claims.
        buffer.resize(static_cast<std::size_t>(std::min(p.result, capacity)));
        p.bytes = std::move(buffer);
    }
    return p;
}

}  // namespace wholepacket
