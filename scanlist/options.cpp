#include "options.h"

namespace scanlist {

namespace {

ParsedOptions Refused(std::string why) {
    ParsedOptions p;
    p.ok = false;
    p.error = std::move(why);
    return p;
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    bool json = false, csv = false, clear = false;
    for (const std::string& a : args) {
        if (a.rfind("--", 0) != 0) continue;  // words were always ignored; scripts may pass some
        if (a == "--json") {
            json = true;
        } else if (a == "--csv") {
            csv = true;
        } else if (a == "--clear") {
            clear = true;
        } else {
            return Refused("unknown option " + a);
        }
    }
    if (json && csv) return Refused("--json and --csv cannot be used together");
    // A plain run never erases the scanner: its output is for a person, not proof of a copy.
    if (clear && !json && !csv) return Refused("--clear needs --json or --csv");
    ParsedOptions p;
    p.options.format = json ? Format::Json : csv ? Format::Csv : Format::Plain;
    p.options.clear = clear;
    return p;
}

}  // namespace scanlist
