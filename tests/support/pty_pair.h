// Test and emulator plumbing: pseudo-terminal pairs and COM link folders.
// The master side plays the device; the slave path is what a program opens as its COM port.
#pragma once

#include <string>

class PtyPair {
  public:
    PtyPair();  // aborts the test program if no pty can be had
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }
    void closeMaster();

    // Device-side helpers on the master. readSome waits at most timeoutMs for the first byte.
    void write(const std::string& bytes) const;
    std::string readSome(int timeoutMs) const;
    std::string readExactly(std::size_t count, int timeoutMs) const;
    // Baud rate the slave side is set to, as a number (0 when unknown).
    int slaveRate() const;

  private:
    int master_ = -1;
    std::string slavePath_;
};

// A temporary folder of COMn links; exportEnv() points COM_PORT_DIR at it.
class ComLinkDir {
  public:
    ComLinkDir();
    ~ComLinkDir();
    ComLinkDir(const ComLinkDir&) = delete;
    ComLinkDir& operator=(const ComLinkDir&) = delete;

    const std::string& path() const { return path_; }
    void link(int comNumber, const std::string& target) const;
    void exportEnv() const;

  private:
    std::string path_;
};

// Numeric baud rate for a termios speed constant, and back (0 / B0 when unknown).
int pty_SpeedToRate(unsigned speed);
