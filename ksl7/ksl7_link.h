// The stand-in library's view of a serial port: a byte pipe with time-outs and the CTS line,
// over the kit's serial line, held exclusively while the library has the port open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "serial_line.h"

class Ksl7Link {
  public:
    Ksl7Link() = default;
    // Drops both modem lines and closes the port.
    ~Ksl7Link();
    Ksl7Link(const Ksl7Link&) = delete;
    Ksl7Link& operator=(const Ksl7Link&) = delete;

    // Writes every byte or fails; false on an OS error or when timeoutMs passes.
    bool writeAll(const std::uint8_t* data, std::size_t size, int timeoutMs);
    // Waits at most timeoutMs for input: bytes read (> 0), 0 when none came, -1 on an OS error.
    int readSome(std::uint8_t* out, std::size_t capacity, int timeoutMs);
    // Drops whatever the cradle sent and nobody read (late answers of earlier requests).
    void discardInput();
    // 1 set, 0 clear, -1 when the port has no such line.
    int cts();

  private:
    friend std::unique_ptr<Ksl7Link> ksl7link_Open(const char* path, bool* heldElsewhere);
    SerialLine line_;
};

// Opens the port at path exclusively and sets it up (38400 baud, 8N1, raw, no flow control).
// Null on failure, a port held by another program included; then *heldElsewhere (may be null)
// tells whether that was the reason.
std::unique_ptr<Ksl7Link> ksl7link_Open(const char* path, bool* heldElsewhere);
