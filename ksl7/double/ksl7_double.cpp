// Scripted double of the scanner library: answers from a JSON scenario, records every call.
#include "ksl7_double.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ksl7.h"

namespace {

using nlohmann::json;

// Stands in for the scanner library: every exported entry point takes the one shared state's lock,
// appends its call as text to a log (and to a file when one is named), writes any text or bytes
// the JSON scenario holds into the caller's buffer, and returns a result looked up in the
// scenario. The scenario comes from KSL7_DOUBLE_SCENARIO on the first call, or later from
// ksl7double_Load. Every entry point first runs fromEnvironment, so environment settings apply
// before any call is served. The callback handed to ksl7StartPolling is run only by
// ksl7double_FireCallback, outside the lock.
struct Double {
    std::mutex mutex;
    json scenario = json::object();
    std::map<std::string, std::size_t> seqPos;  // next index into results_seq per operation
    // Every recorded call, each line ended by '\n'; emptied whenever a scenario is loaded.
    std::string calls;
    std::string callsCopy;  // what ksl7double_Calls hands out
    // Empty means the log stays in memory only.
    std::string callsFile;
    // Set by ksl7StartPolling and cleared by ksl7double_Reset; loading a scenario leaves it as it
    // is.
    ksl7Callback callback = nullptr;
};

// A function-local static, built on first use and kept for the whole run.
Double& state() {
    static Double d;
    return d;
}

void loadLocked(Double& d, const std::string& text) {
    // Parsing without exceptions: text that is not JSON gives a discarded value, and JSON that is
    // not an object (an array, say) is replaced the same way.
    d.scenario = json::parse(text, nullptr, false);
    if (d.scenario.is_discarded() || !d.scenario.is_object()) {
        std::fprintf(stderr, "ksl7 double: scenario is not a JSON object; using an empty one\n");
        d.scenario = json::object();
    }
    // Sequences restart from their first entry after every load.
    d.seqPos.clear();
    d.calls.clear();
}

// Reads the environment once, before the first call is served.
void fromEnvironment() {
    static std::once_flag once;
    std::call_once(once, [] {
        Double& d = state();
        std::lock_guard lock(d.mutex);
        // An empty variable is treated as unset.
        if (const char* file = std::getenv("KSL7_DOUBLE_CALLS"); file && *file) d.callsFile = file;
        if (const char* file = std::getenv("KSL7_DOUBLE_SCENARIO"); file && *file) {
            std::ifstream in(file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            // An unreadable file leaves the text empty, which loadLocked then replaces by an empty
            // object.
            if (!in) std::fprintf(stderr, "ksl7 double: cannot read scenario %s\n", file);
            loadLocked(d, text.str());
        }
    });
}

int jsonInt(const json& v, int fallback) {
    // Anything but an integer gives the fallback: 1.5, "3" and null all do.
    return v.is_number_integer() ? static_cast<int>(v.get<long long>()) : fallback;
}

// The scripted result of one operation: results_seq, then results, then the fallback.
int resultLocked(Double& d, const char* op, int fallback) {
    const json& s = d.scenario;
    if (auto seq = s.find("results_seq"); seq != s.end() && seq->is_object()) {
        if (auto list = seq->find(op); list != seq->end() && list->is_array() && !list->empty()) {
            // Each operation keeps its own position; once it passes the end, the last entry
            // repeats, so [1,2] answers 1, 2, 2, 2. An empty list falls through to results.
            std::size_t& pos = d.seqPos[op];
            std::size_t at = std::min(pos, list->size() - 1);
            ++pos;
            return jsonInt((*list)[at], fallback);
        }
    }
    if (auto res = s.find("results"); res != s.end() && res->is_object()) {
        // A key that is present but holds no integer still ends the search, with the fallback.
        if (auto v = res->find(op); v != res->end()) return jsonInt(*v, fallback);
    }
    return fallback;
}

void recordLocked(Double& d, const std::string& line) {
    d.calls += line;
    d.calls += '\n';
    if (d.callsFile.empty()) return;
    // Opened per call: a program under test may end without running destructors.
    if (FILE* f = std::fopen(d.callsFile.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// For example "ksl7GetPacket" with {3, 64} gives "ksl7GetPacket(3,64)", and no arguments give
// "ksl7GetPacket()".
std::string callText(const char* op, std::initializer_list<int> args) {
    std::string line = op;
    line += '(';
    bool first = true;
    for (int a : args) {
        if (!first) line += ',';
        line += std::to_string(a);
        first = false;
    }
    return line + ')';
}

// Text into a caller's buffer: never past capacity, always terminated within it.
void putText(char* out, int capacity, const std::string& text) {
    if (out == nullptr || capacity <= 0) return;
    // With capacity 4, "1.23abc" becomes "1.2" plus the terminator; capacity 1 writes only the
    // terminator.
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity) - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::vector<unsigned char> jsonBytes(const json& v) {
    std::vector<unsigned char> bytes;
    if (!v.is_array()) return bytes;
    // Only each element's low 8 bits are kept, so 257 becomes 1 and -1 becomes 255; non-integers
    // become 0.
    for (const json& b : v) bytes.push_back(static_cast<unsigned char>(jsonInt(b, 0) & 0xFF));
    return bytes;
}

int putBytes(unsigned char* out, int capacity, const std::vector<unsigned char>& bytes) {
    if (out == nullptr || capacity <= 0) return 0;
    // Bytes past capacity are dropped, and no terminator is added; the count written is returned.
    std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(capacity));
    if (n > 0) std::memcpy(out, bytes.data(), n);
    return static_cast<int>(n);
}

// Records the call and returns the scripted result for an operation that writes nothing.
int simple(const char* op, std::initializer_list<int> args, int fallback = 0) {
    // Runs before the lock is taken, because fromEnvironment takes the same non-recursive mutex
    // itself.
    fromEnvironment();
    Double& d = state();
    std::lock_guard lock(d.mutex);
    recordLocked(d, callText(op, args));
    return resultLocked(d, op, fallback);
}

// Records the call, writes the scenario's text under key (if any) and returns the result.
int withText(const char* op, std::initializer_list<int> args, const char* key, char* out,
             int capacity) {
    fromEnvironment();
    Double& d = state();
    std::lock_guard lock(d.mutex);
    recordLocked(d, callText(op, args));
    // The text is written whatever result is scripted, so a scripted failure still fills the
    // buffer.
    if (auto v = d.scenario.find(key); v != d.scenario.end() && v->is_string())
        putText(out, capacity, v->get<std::string>());
    return resultLocked(d, op, 0);
}

}  // namespace

extern "C" {

int ksl7Init(int port) {
    return simple("ksl7Init", {port});
}

int ksl7GetDllVersion(char* text, int capacity) {
    return withText("ksl7GetDllVersion", {capacity}, "dll_version", text, capacity);
}

int ksl7SetDebugMode(int on) {
    return simple("ksl7SetDebugMode", {on});
}
int ksl7ReadData(void) {
    return simple("ksl7ReadData", {});
}

int ksl7GetPacket(unsigned char* packet, int index, int capacity) {
    fromEnvironment();
    Double& d = state();
    std::lock_guard lock(d.mutex);
    recordLocked(d, callText("ksl7GetPacket", {index, capacity}));
    int written = 0;
    auto packets = d.scenario.find("packets");
    // A negative or out-of-range index writes nothing and leaves 0 as the fallback.
    if (packets != d.scenario.end() && packets->is_array() && index >= 0 &&
        static_cast<std::size_t>(index) < packets->size()) {
        const std::vector<unsigned char> bytes = jsonBytes((*packets)[index]);
        // No buffer and no room: the question for the whole length, as ksl7.h gives it.
        written = packet == nullptr && capacity == 0 ? static_cast<int>(bytes.size())
                                                     : putBytes(packet, capacity, bytes);
    }
    // A scripted result replaces the byte count, though the buffer has already been filled.
    return resultLocked(d, "ksl7GetPacket", written);
}

int ksl7GetDeviceId(unsigned char* id, int capacity) {
    fromEnvironment();
    Double& d = state();
    std::lock_guard lock(d.mutex);
    recordLocked(d, callText("ksl7GetDeviceId", {capacity}));
    // Without a device_id key the buffer is left untouched.
    if (auto v = d.scenario.find("device_id"); v != d.scenario.end())
        putBytes(id, capacity, jsonBytes(*v));
    return resultLocked(d, "ksl7GetDeviceId", 0);
}

int ksl7GetSwVersion(char* text, int capacity) {
    return withText("ksl7GetSwVersion", {capacity}, "sw_version", text, capacity);
}

int ksl7GetProtocol(void) {
    return simple("ksl7GetProtocol", {});
}
int ksl7GetSystemStatus(void) {
    return simple("ksl7GetSystemStatus", {});
}
int ksl7GetASCIIMode(void) {
    return simple("ksl7GetASCIIMode", {});
}
int ksl7GetRTCMode(void) {
    return simple("ksl7GetRTCMode", {});
}

int ksl7GetCodeType(int codeType, char* name, int capacity) {
    fromEnvironment();
    Double& d = state();
    std::lock_guard lock(d.mutex);
    recordLocked(d, callText("ksl7GetCodeType", {codeType, capacity}));
    // Names are looked up by the decimal text of the number, so type 3 uses key "3"; without an
    // entry it is "Type3".
    std::string text = "Type" + std::to_string(codeType);
    if (auto names = d.scenario.find("code_names"); names != d.scenario.end() && names->is_object())
        if (auto v = names->find(std::to_string(codeType)); v != names->end() && v->is_string())
            text = v->get<std::string>();
    putText(name, capacity, text);
    return resultLocked(d, "ksl7GetCodeType", 0);
}

// The stamp bytes are not read; the text is always the scenario's stamp_text.
int ksl7TimeStamp2Str(const unsigned char* /*stamp*/, char* text, int capacity) {
    return withText("ksl7TimeStamp2Str", {capacity}, "stamp_text", text, capacity);
}

int ksl7ClearData(void) {
    return simple("ksl7ClearData", {});
}

int ksl7GetTime(unsigned char* clock) {
    fromEnvironment();
    Double& d = state();
    std::lock_guard lock(d.mutex);
    recordLocked(d, "ksl7GetTime()");
    // At most 6 clock bytes are written.
    if (auto v = d.scenario.find("clock"); v != d.scenario.end()) putBytes(clock, 6, jsonBytes(*v));
    return resultLocked(d, "ksl7GetTime", 0);
}

int ksl7SetTime(unsigned char* clock) {
    // A null clock is recorded as "ksl7SetTime()".
    if (clock == nullptr) return simple("ksl7SetTime", {});
    return simple("ksl7SetTime", {clock[0], clock[1], clock[2], clock[3], clock[4], clock[5]});
}

int ksl7StartPolling(ksl7Callback callback) {
    fromEnvironment();
    Double& d = state();
    std::lock_guard lock(d.mutex);
    recordLocked(d, "ksl7StartPolling()");
    // Replaces any earlier callback; null is stored as given.
    d.callback = callback;
    return resultLocked(d, "ksl7StartPolling", 0);
}

int ksl7StopPolling(void) {
    return simple("ksl7StopPolling", {});
}

int ksl7GetCTS(void) {
    fromEnvironment();
    Double& d = state();
    std::lock_guard lock(d.mutex);
    recordLocked(d, "ksl7GetCTS()");
    int fallback = 0;
    // The cts value only becomes the fallback, so an entry under results or results_seq wins over
    // it.
    if (auto v = d.scenario.find("cts"); v != d.scenario.end()) fallback = jsonInt(*v, 0);
    return resultLocked(d, "ksl7GetCTS", fallback);
}

int ksl7EndExchange(void) {
    return simple("ksl7EndExchange", {});
}
int ksl7Rearm(void) {
    return simple("ksl7Rearm", {});
}

void ksl7double_Load(const char* scenarioJson) {
    fromEnvironment();
    Double& d = state();
    std::lock_guard lock(d.mutex);
    // A null text loads an empty scenario.
    loadLocked(d, scenarioJson ? scenarioJson : "{}");
}

void ksl7double_Reset(void) {
    fromEnvironment();
    Double& d = state();
    std::lock_guard lock(d.mutex);
    loadLocked(d, "{}");
    // Unlike ksl7double_Load, this also forgets the callback.
    d.callback = nullptr;
}

const char* ksl7double_Calls(void) {
    fromEnvironment();
    Double& d = state();
    std::lock_guard lock(d.mutex);
    // The copy leaves the returned text unchanged while more calls are recorded; only the next
    // ksl7double_Calls overwrites it.
    d.callsCopy = d.calls;
    return d.callsCopy.c_str();
}

int ksl7double_FireCallback(void) {
    fromEnvironment();
    ksl7Callback cb;
    {
        Double& d = state();
        std::lock_guard lock(d.mutex);
        // Copied under the lock so that a concurrent ksl7StartPolling or reset cannot change it
        // halfway.
        cb = d.callback;
    }
    // Called without the lock: the callback calls back into the library.
    return cb ? cb() : -1;
}

}  // extern "C"
