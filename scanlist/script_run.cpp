#include "script_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "barcode_record.h"
#include "ksl7.h"
#include "ksl7_reasons.h"
#include "ksl7_results.h"
#include "port_access.h"
#include "port_reason.h"
#include "script_output.h"
#include "std_streams.h"
#include "whole_packet.h"

namespace scanlist {

namespace {

using wholepacket::ReadWholePacket;
using wholepacket::WholePacket;

constexpr int kNameCapacity = 30;
constexpr int kStampCapacity = 30;

void Say(const std::string& line) {
    std::fprintf(stderr, "scanlist: %s\n", line.c_str());
}

// The plain run's "Error Status: n", with the reason in words.
void SayStatus(const char* what, int result) {
    Say(std::string(what) + " Error Status: " + std::to_string(result) + " (" +
        ksl7reason_Text(result) + ")");
}

// The same for a failure of the port or of the scanner on it: the reason names both.
void SayPortStatus(const char* what, int com, int result) {
    Say(std::string(what) + " Error Status: " + std::to_string(result) + " (" +
        PortReason(com, result) + ")");
}

// Results that mean there is no scanner to read, rather than a read that went wrong.
bool NoScanner(int result) {
    return result == KSL7_ENOSCANNER || result == KSL7_ENOPORT || result == KSL7_EOPEN ||
           result == KSL7_EBUSY;
}

class RecordOutput {
  public:
    RecordOutput(Format format, bool header) : format_(format), header_(header) {}

    bool Begin() { return format_ == Format::Csv && header_ ? Put(barcode::CsvHeader()) : Open(); }
    bool Write(const barcode::Record& r) {
        return Put(format_ == Format::Csv ? barcode::CsvLine(r) : barcode::JsonLine(r) + "\n");
    }
    // Every byte handed over to the system; false (with why()) when any write failed.
    bool Finish() {
        if (!Open()) return false;
        if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
        why_ = std::strerror(errno);
        return false;
    }
    const std::string& why() const { return why_; }

  private:
    // Standard output that came closed is on the null device: the records would go nowhere.
    bool Open() {
        if (!streams_CameClosed(StdStream::Output)) return true;
        why_ = "standard output is closed";
        return false;
    }
    bool Put(const std::string& text) {
        if (!Open()) return false;
        if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && !std::ferror(stdout))
            return true;
        why_ = std::strerror(errno);
        return false;
    }
    Format format_;
    bool header_;
    std::string why_;
};

// Where the packets came from: the port and the docked scanner's Device ID.
struct Source {
    std::string port;
    std::optional<std::vector<unsigned char>> deviceId;  // none: it could not be read
};

Source SourceOf(int com) {
    Source source{barcode::PortName(com), std::nullopt};
    unsigned char id[barcode::kDeviceIdCapacity] = {};
    const int n = ksl7GetDeviceId(id, barcode::kDeviceIdCapacity);
    // Never past what the library may have written, whatever it claims.
    if (n > 0) source.deviceId.emplace(id, id + std::min(n, barcode::kDeviceIdCapacity));
    return source;
}

// The library's names and stamp text for one packet read whole.
barcode::Record RecordOf(int index, const WholePacket& p, int asciiMode, int rtcMode,
                         const Source& source) {
    barcode::Layout l = barcode::Decode(index, p.bytes, p.cut, asciiMode, rtcMode);
    barcode::Record& r = l.record;
    r.port = source.port;
    r.deviceId = source.deviceId;
    if (r.code) {
        char name[kNameCapacity + 1] = {};
        if (ksl7GetCodeType(*r.code, name, kNameCapacity) >= 0) r.codeName = name;
    }
    if (l.stamped) {
        char text[kStampCapacity + 1] = {};
        if (ksl7TimeStamp2Str(r.bytes.data() + r.bytes.size() - 4, text, kStampCapacity) >= 0)
            r.stamp = barcode::IsoStamp(text);
    }
    return r;
}

struct ReadOutcome {
    int failedReads = 0;
    int cut = 0;
    bool outputFailed = false;
};

ReadOutcome ReadAndWrite(int count, const Options& options) {
    ReadOutcome o;
    RecordOutput out(options.format, !options.noHeader);
    int asciiMode = 0, rtcMode = 0;
    Source source;
    if (count > 0) {
        asciiMode = ksl7GetASCIIMode();
        rtcMode = asciiMode < 0 ? 0 : ksl7GetRTCMode();
        const int failed = asciiMode < 0 ? asciiMode : rtcMode;
        if (failed < 0) {
            // Without the modes the packet's layout is unknown: a stamp could pass for data.
            SayStatus("Error reading the scanner's modes.", failed);
            o.failedReads = count;
            return o;
        }
        source = SourceOf(options.com);
    }
    bool written = out.Begin();
    for (int i = 0; i < count && written; ++i) {
        const WholePacket p = ReadWholePacket(i, kPacketCapacity);
        if (p.result <= 0) {
            const std::string what = "Error reading barcode " + std::to_string(i + 1) + ".";
            if (p.result < 0)
                SayStatus(what.c_str(), p.result);
            else
                Say(what + " The library gave no bytes.");
            ++o.failedReads;
            continue;
        }
        if (p.cut) ++o.cut;
        written = out.Write(RecordOf(i + 1, p, asciiMode, rtcMode, source));
    }
    if (!written || !out.Finish()) {
        o.outputFailed = true;
        Say("cannot write the output: " + out.why());
    }
    return o;
}

std::string Packets(int n) {
    return std::to_string(n) + (n == 1 ? " packet" : " packets");
}

// --clear: erases only when every packet was read whole and written out.
int ClearIfSafe(const ReadOutcome& o, int count) {
    std::string why;
    if (o.outputFailed)
        why = "the output could not be written";
    else if (o.failedReads > 0)
        why = Packets(o.failedReads) + " of " + std::to_string(count) + " could not be read";
    else if (o.cut > 0)
        why = Packets(o.cut) + " of " + std::to_string(count) + " may be cut";
    if (!why.empty()) {
        Say("scanner not cleared: " + why + "; its memory is kept");
        return kExitNotCleared;
    }
    if (count == 0) return kExitDone;  // nothing stored, nothing to erase
    const int r = ksl7ClearData();
    if (r < 0) {
        SayStatus("Error clearing the scanner; its memory may be kept.", r);
        return kExitNotCleared;
    }
    return kExitDone;
}

}  // namespace

int RunForScripts(const Options& options) {
    PrepareScriptOutput();
    const int r = ksl7Init(options.com - 1);  // the library counts from 0 for COM1
    if (r != 0) {
        SayPortStatus("Comm port not initialized.", options.com, r);
        char hint[640];
        if (com_PermissionHint(options.com, hint, sizeof hint)) Say(hint);
        return kExitNoScanner;
    }
    // No ksl7SetDebugMode here: a library's debug output must not mix with the records.
    const int count = ksl7ReadData();
    if (count < 0) {
        SayPortStatus("Error reading barcode info.", options.com, count);
        if (NoScanner(count)) return kExitNoScanner;
        if (options.clear) Say("scanner not cleared: the read failed; its memory is kept");
        return options.clear ? kExitNotCleared : kExitReadFailed;
    }
    const ReadOutcome o = ReadAndWrite(count, options);
    if (options.clear) return ClearIfSafe(o, count);
    return o.outputFailed || o.failedReads > 0 ? kExitReadFailed : kExitDone;
}

}  // namespace scanlist
