// The stand-in library's view of a serial port: a byte pipe with time-outs and the CTS line.
// ksl7_link.cpp implements it over the platform's serial line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class Ksl7Link {
  public:
    virtual ~Ksl7Link() = default;
    // Writes every byte or fails; false on an OS error or when timeoutMs passes.
    virtual bool writeAll(const std::uint8_t* data, std::size_t size, int timeoutMs) = 0;
    // Waits at most timeoutMs for input: bytes read (> 0), 0 when none came, -1 on an OS error.
    virtual int readSome(std::uint8_t* out, std::size_t capacity, int timeoutMs) = 0;
    // Drops whatever the cradle sent and nobody read (late answers of earlier requests).
    virtual void discardInput() = 0;
    // 1 set, 0 clear, -1 when the port has no such line.
    virtual int cts() = 0;
};

// Opens the port at path exclusively and sets it up (38400 baud, 8N1, raw, no flow control).
// Null on failure, a port held by another program included; then *heldElsewhere (may be null)
// tells whether that was the reason.
std::unique_ptr<Ksl7Link> ksl7link_Open(const char* path, bool* heldElsewhere);
