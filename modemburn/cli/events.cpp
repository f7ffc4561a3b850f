/*
 * Builds the single-line JSON texts of the console's event stream and log records with
 * nlohmann::json. Each event starts from event(), which stamps the schema, the event name and the
 * UTC time, and every text is serialized through dump(). usbOf and rateOf turn a missing USB
 * identity or an absent rate into null, so the key is still present. events_LogRecord builds its
 * object directly, so it has neither "event" nor "time", only "start" and "end". events_Check
 * always emits the same keys, nulling those it cannot fill.
 */
#include "events.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

using nlohmann::json;

namespace {

json event(const char* name) {
    // Keys come out in alphabetical order, not in the order they are set, since nlohmann::json's
    // default object keeps them sorted.
    return json{{"schema", kEventSchema}, {"event", name}, {"time", events_UtcNow()}};
}

json usbOf(const UsbIdentity& usb) {
    // The "usb" key stays in the object as null, so readers can count on it being there.
    if (!usb.present()) return nullptr;
    return json{{"vendor", usb.vendorId}, {"product", usb.productId}, {"serial", usb.serial}};
}

json rateOf(int32_t rate) {
    // A rate of 0 (no handshake done) or any negative value becomes null; 115200 stays 115200.
    return rate > 0 ? json(rate) : json(nullptr);
}

// Texts from the outside (paths, detail) may hold any byte; never let one stop the stream.
std::string dump(const json& j) {
    // An indent of -1 gives one line with no newlines, and ensure_ascii false keeps UTF-8 as it
    // is. replace swaps each invalid UTF-8 byte for U+FFFD instead of throwing.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string events_UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The millisecond part of the same instant as seconds, for example 1700000000123 ms gives 123.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    // gmtime hands back shared static storage, so it is copied at once. If it fails, utc stays
    // zeroed and the text reads 1900-01-00T00:00:00.
    if (std::tm* t = std::gmtime(&seconds)) utc = *t;  // the main thread alone calls this
    // The usual text is 24 characters; the spare room covers out-of-range field values.
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms));
    return text;
}

std::string events_Start(const std::string& version, const ImageFacts& image,
                         const std::vector<std::string>& ports, int32_t rate, bool station) {
    json j = event("start");
    j["version"] = version;
    // An unreadable image keeps its path but gets null size and digest.
    j["image"] = {{"path", image.path},
                  {"size", image.readable ? json(image.size) : json(nullptr)},
                  {"sha256", image.readable ? json(image.sha256) : json(nullptr)}};
    j["ports"] = ports;
    j["rate"] = rate;
    j["station"] = station;
    return dump(j);
}

std::string events_Progress(const std::string& port, int32_t progress, const std::string& code,
                            const std::string& status, const std::string& phase) {
    json j = event("progress");
    j["port"] = port;
    j["phase"] = phase;
    j["progress"] = progress;
    j["code"] = code;
    j["status"] = status;
    return dump(j);
}

std::string events_Result(const PortOutcome& o) {
    json j = event("result");
    j["port"] = o.port;
    j["device"] = o.device;
    j["usb"] = usbOf(o.usb);
    j["attempt"] = o.attempt;
    j["result"] = o.result;
    j["text"] = o.text;
    j["detail"] = o.detail;
    j["rate"] = rateOf(o.rate);
    j["blocks"] = o.blocks;
    j["refused"] = o.refused;
    j["elapsed_ms"] = o.elapsedMs;
    return dump(j);
}

std::string events_Summary(int succeeded, int failed, int total) {
    json j = event("summary");
    j["succeeded"] = succeeded;
    j["failed"] = failed;
    j["total"] = total;
    return dump(j);
}

std::string events_UsageError(const std::string& problem) {
    json j = event("usage_error");
    j["message"] = problem;
    return dump(j);
}

std::string events_Notice(const std::string& kind, const std::string& text) {
    // The notice's kind becomes the event name itself.
    json j = event(kind.c_str());
    j["message"] = text;
    return dump(j);
}

std::string events_Port(const std::string& port, const std::string& device,
                        const UsbIdentity& usb) {
    json j = event("port");
    j["port"] = port;
    j["device"] = device;
    j["usb"] = usbOf(usb);
    return dump(j);
}

std::string events_Slot(const std::string& port, const std::string& state) {
    json j = event("slot");
    j["port"] = port;
    j["state"] = state;
    return dump(j);
}

std::string events_LogRecord(const PortOutcome& o, const std::string& station,
                             const ImageFacts& image, const std::string& version) {
    // "retries" carries the attempt number: 0 for the first run, 1 after one retry.
    json j{{"schema", kEventSchema},
           {"station", station},
           {"port", o.port},
           {"device", o.device},
           {"usb", usbOf(o.usb)},
           {"start", o.startTime},
           {"end", o.endTime},
           {"image", image.path},
           {"sha256", image.readable ? json(image.sha256) : json(nullptr)},
           {"rate", rateOf(o.rate)},
           {"retries", o.attempt},
           {"blocks", o.blocks},
           {"result", o.result},
           {"text", o.text},
           {"detail", o.detail},
           {"version", version}};
    return dump(j);
}

std::string events_Check(const ImageCopy& copy, const ImageSurvey* survey,
                         const std::string& problem) {
    json j = event("check");
    // Only a loaded copy gives a size, a digest and a checker position.
    const bool loaded = copy.loadResult() == IMAGE_LOADED;
    j["image"] = {{"path", copy.path()}, {"size", loaded ? json(copy.size()) : json(nullptr)}};
    j["sha256"] = loaded ? json(copy.sha256()) : json(nullptr);
    j["usable"] = survey != nullptr;
    j["problem"] = problem;
    const HexCheckResult& check = copy.check();
    const bool badLine = loaded && check.verdict != HEX_CHECK_OK;
    // A position of 0 is taken as "no position" and becomes null, as does any position when the
    // check passed.
    j["line"] = badLine && check.line > 0 ? json(check.line) : json(nullptr);  // empty: none
    j["column"] = badLine && check.column > 0 ? json(check.column) : json(nullptr);
    j["reason"] = badLine ? json(upd_CheckReasonText(check.verdict)) : json(nullptr);
    // The survey keys are set to null first, so an unusable image gives an object with the same
    // keys as a usable one.
    for (const char* field : {"data_bytes", "repeated_bytes", "ranges", "blocks", "sectors",
                              "order", "minimum_seconds"})
        j[field] = nullptr;
    if (survey == nullptr) return dump(j);
    j["data_bytes"] = survey->dataBytes;
    j["repeated_bytes"] = survey->repeatedBytes;
    json ranges = json::array();
    // Range ends are exclusive in the survey and inclusive here: start 0 and end 0x4000 give [0,
    // 16383].
    for (const AddressRange& r : survey->ranges) ranges.push_back({r.start, r.end - 1});
    j["ranges"] = ranges;
    // The number of blocks, not their lengths.
    j["blocks"] = survey->blockLengths.size();
    j["sectors"] = survey->sectors;
    j["order"] = survey->addressOrder ? "address" : "file";
    json seconds = json::object();
    // minimumSeconds is filled in cli_LineRates() order, so index i belongs to rate i; the keys
    // are rate strings such as "19200".
    for (std::size_t i = 0; i < cli_LineRates().size(); ++i) {
        // Milliseconds are what the line's pauses are made of; more digits would be noise.
        const double rounded =
            static_cast<double>(std::llround(survey->minimumSeconds[i] * 1000)) / 1000;
        seconds[std::to_string(cli_LineRates()[i])] = rounded;
    }
    j["minimum_seconds"] = seconds;
    return dump(j);
}
