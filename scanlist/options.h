// scanlist's command line. A plain run takes no options (words are ignored, as always); the
// options below switch to output for other programs.
#pragma once

#include <string>
#include <vector>

namespace scanlist {

enum class Format { Plain, Json, Csv };

struct Options {
    Format format = Format::Plain;
    bool clear = false;  // erase the scanner once every packet was read whole and written
};

struct ParsedOptions {
    bool ok = true;
    Options options;
    std::string error;  // why the command line is refused, when !ok
};

inline constexpr const char* kUsage =
    "usage: scanlist [--json | --csv [--clear]]\n"
    "  --json   one JSON object per packet, one per line\n"
    "  --csv    the same fields as CSV, with a header line\n"
    "  --clear  erase the scanner after every packet was read whole and written\n";

// Arguments after the program's name. Any argument that starts with "--" but is not an option
// is refused; other arguments are ignored.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

}  // namespace scanlist
