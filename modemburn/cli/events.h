// The console's event stream (--json) and traceability records (--log): one JSON object per
// line. Every object carries "schema" (kEventSchema) and a UTC "time".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_facts.h"
#include "image_survey.h"
#include "port_info.h"

constexpr int kEventSchema = 1;

// How one attempt on one port ended.
struct PortOutcome {
    std::string port;    // as shown: "COM3" or the device path given
    std::string device;  // the device node behind it
    UsbIdentity usb;
    int attempt = 0;  // 0 the first run, 1 the first retry...
    int32_t result = -1;
    std::string text;    // the result text, as the wizard shows it
    std::string detail;  // why it failed; empty on success
    int32_t rate = 0;    // agreed rate; 0 when no handshake was done
    int blocks = 0;      // blocks acknowledged
    int refused = 0;     // refusals counted on this attempt
    int64_t elapsedMs = 0;
    std::string startTime, endTime;
};

// "2026-12-17T05:10:46.123Z".
std::string events_UtcNow();

std::string events_Start(const std::string& version, const ImageFacts& image,
                         const std::vector<std::string>& ports, int32_t rate, bool station);
// phase: "handshake" or "programming"; progress (0-100) starts again at 0 with programming.
std::string events_Progress(const std::string& port, int32_t progress, const std::string& code,
                            const std::string& status, const std::string& phase);
std::string events_Result(const PortOutcome& outcome);
std::string events_Summary(int succeeded, int failed, int total);
std::string events_UsageError(const std::string& problem);
std::string events_Notice(const std::string& kind, const std::string& text);
// --list-ports: one COM port, the device behind it and its USB identity (null when none).
std::string events_Port(const std::string& port, const std::string& device, const UsbIdentity& usb);
// Station mode: a device appeared on / left a slot.
std::string events_Slot(const std::string& port, const std::string& state);

// One traceability record.
std::string events_LogRecord(const PortOutcome& outcome, const std::string& station,
                             const ImageFacts& image, const std::string& version);

// --check: the one object it prints. survey is null for an image no run would send; problem
// then says why (the checker's line and reason), and the check's verdict is given apart.
std::string events_Check(const ImageCopy& copy, const ImageSurvey* survey,
                         const std::string& problem);
