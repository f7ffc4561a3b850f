// Shared plumbing of the engine tests: HEX images written from known bytes, an event recorder
// for the progress callback, and emulated modems on linked pseudo-terminals.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modem_sim.h"
#include "pty_pair.h"
#include "update_codes.h"

// Image bytes by address; everything else is 0xFF.
using ImageBytes = std::map<uint32_t, uint8_t>;

// Writes an Intel HEX file of the bytes, 16 per record, with type 04 records above 64 KiB.
inline void writeHexFile(const std::string& path, const ImageBytes& image) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    uint32_t upper = 0;
    auto record = [&](int type, uint16_t offset, const std::vector<uint8_t>& data) {
        unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) +
                       static_cast<unsigned>(type);
        std::fprintf(f, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset, type);
        for (uint8_t b : data) {
            std::fprintf(f, "%02X", b);
            sum += b;
        }
        std::fprintf(f, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    };
    auto it = image.begin();
    while (it != image.end()) {
        uint32_t start = it->first;
        if ((start >> 16) != upper) {
            upper = start >> 16;
            record(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
        }
        std::vector<uint8_t> data;
        uint32_t next = start;
        while (it != image.end() && it->first == next && data.size() < 16 &&
               (next >> 16) == upper) {
            data.push_back(it->second);
            ++next;
            ++it;
        }
        record(0, static_cast<uint16_t>(start & 0xFFFF), data);
    }
    record(1, 0, {});
    std::fclose(f);
}

// A run of pseudo-random bytes from address start.
inline void addBytes(ImageBytes* image, uint32_t start, uint32_t count, uint32_t seed = 1) {
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < count; ++i) {
        x = x * 1664525u + 1013904223u;
        (*image)[start + i] = static_cast<uint8_t>(x >> 24);
    }
}

// The flash an image should leave behind: 0xFF up to its highest byte.
inline std::vector<uint8_t> expectedFlash(const ImageBytes& image) {
    if (image.empty()) return {};
    std::vector<uint8_t> flash(image.rbegin()->first + 1, 0xFF);
    for (const auto& [address, byte] : image) flash[address] = byte;
    return flash;
}

// Whether a flash holds exactly the image: its bytes where the image has them, 0xFF elsewhere
// (blocks are filled up to 128-byte boundaries, so the flash may run on past the image).
inline ::testing::AssertionResult flashHolds(const std::vector<uint8_t>& flash,
                                             const ImageBytes& image) {
    std::vector<uint8_t> want = expectedFlash(image);
    if (flash.size() < want.size())
        return ::testing::AssertionFailure()
               << "flash of " << flash.size() << " bytes, image of " << want.size();
    for (std::size_t i = 0; i < flash.size(); ++i) {
        uint8_t expected = i < want.size() ? want[i] : 0xFF;
        if (flash[i] != expected)
            return ::testing::AssertionFailure() << "byte at 0x" << std::hex << i << " is 0x"
                                                 << int(flash[i]) << ", not 0x" << int(expected);
    }
    return ::testing::AssertionSuccess();
}

// What the engine reported, in order; optionally answers "stop" at one event type.
struct EventLog {
    struct Event {
        ProgressEvent type;
        int32_t argument;
        uintptr_t data;
    };
    std::mutex mutex;
    std::vector<Event> events;
    ProgressEvent stopAtType{};  // 0: no event of the engine's, so never stops

    static int callback(void* context, ProgressEvent type, int32_t argument, uintptr_t data) {
        auto* log = static_cast<EventLog*>(context);
        std::lock_guard<std::mutex> hold(log->mutex);
        log->events.push_back({type, argument, data});
        return type == log->stopAtType ? 0 : 1;
    }
    int count(ProgressEvent type) {
        std::lock_guard<std::mutex> hold(mutex);
        int n = 0;
        for (const auto& e : events) n += e.type == type;
        return n;
    }
    std::vector<int32_t> types() {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<int32_t> t;
        for (const auto& e : events) t.push_back(e.type);
        return t;
    }
};

// A port's cancel check (urs_SetCancel) that a test raises, as job_AbortAll does for a job.
struct CancelFlag {
    std::atomic<bool> raised{false};
    static bool requested(void* context) {
        return static_cast<CancelFlag*>(context)->raised.load();
    }
};

// Emulated modems as COM ports of a private link folder.
class ModemBench {
  public:
    ModemBench() {
        sim.setLinkDir(links.path());
        links.exportEnv();
    }
    ~ModemBench() { sim.stop(); }
    void add(int com, const ModemPortOptions& options = {}) { sim.addPort(com, options); }
    bool start() { return sim.start(); }
    std::string hexPath(const char* name) const { return links.path() + "/" + name; }
    // The port's report once the emulator has seen the session end (the host's last bytes and
    // its close reach the emulator a moment after the host returns).
    ModemPortReport settled(int com) {
        // Generous for a loaded machine: it ends as soon as the session has.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!sim.report(com).finished && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return sim.report(com);
    }
    std::vector<uint8_t> flash(int com) { return settled(com).flash; }

    ComLinkDir links;
    ModemSim sim;
};

inline std::string comPath(int n) {
    return "\\\\.\\COM" + std::to_string(n);
}
