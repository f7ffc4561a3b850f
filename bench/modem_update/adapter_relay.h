// A stand-in for a USB-serial adapter between the host and an emulated modem: a pseudo-terminal
// for the host whose traffic is relayed to the modem's port, with the modem's answers held back
// as an adapter's latency timer holds them.
#pragma once

#include <memory>
#include <string>

class AdapterRelay {
  public:
    AdapterRelay();
    ~AdapterRelay();  // stops relaying and closes both sides
    AdapterRelay(const AdapterRelay&) = delete;
    AdapterRelay& operator=(const AdapterRelay&) = delete;

    // Opens modemPath as the host would, links hostLink to a new pseudo-terminal, and relays on
    // a thread of its own. Bytes from the modem reach the host latencyMs after the first of them
    // arrived (or at once when 62 are waiting, a full USB packet); bytes from the host go out at
    // once, at the rate the host has set. False with *error set when that fails.
    bool start(const std::string& modemPath, const std::string& hostLink, int latencyMs,
               std::string* error);
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
