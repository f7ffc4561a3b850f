// What changed on the way to each station slot's device between two looks: a link on the way
// (the COM link, a /dev/serial/by-id link) removed, made or renamed over, or the device node
// itself removed or made again. A device taken away and the next one docked between two looks
// leaves such a change even when the slot looks the same at both. A change of a node's owner,
// mode or times is no change here: udev sets those on a new node just after it appears. One file
// per OS; where the system gives no such notice, nothing is counted and wait() only sleeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class PortWatch {
  public:
    explicit PortWatch(std::size_t slots);
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    // Whether changes are counted at all (false: the station goes by what its looks show).
    bool counting() const;
    // Watches what leads from path to its node now, for the slot, in place of what it watched.
    // Changes that came before are counted under what was watched before: collect() first.
    void follow(std::size_t slot, const std::string& path);
    // Counts the changes that have come, without waiting.
    void collect();
    // The changes counted for the slot so far; only its growth means something.
    std::uint64_t changes(std::size_t slot) const;
    // Waits until a slot's change is counted or the time has passed.
    void wait(std::chrono::milliseconds timeout);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
