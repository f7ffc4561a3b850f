// scanlist's command line. A plain run takes no options but --com (words are ignored, as always);
// the options below switch to output for other programs, where every argument must be known.
#pragma once

#include <string>
#include <vector>

namespace scanlist {

enum class Format { Plain, Json, Csv };
enum class Action { Read, Help, Version };

// COM2 unless --com names another; the library numbers ports from 0 (COM1).
inline constexpr int kDefaultCom = 2;
inline constexpr int kHighestCom = 255;

struct Options {
    Format format = Format::Plain;
    bool clear = false;     // erase the scanner once every packet was read whole and written
    bool noHeader = false;  // --csv: rows only, to append to an earlier run's file
    int com = kDefaultCom;  // the scanner's COM port number
};

struct ParsedOptions {
    bool ok = true;
    Action action = Action::Read;
    Options options;
    std::string error;  // why the command line is refused, when !ok
};

inline constexpr const char* kUsage =
    "Usage: scanlist [--com N] [--json | --csv [--no-header]] [--clear]\n"
    "       scanlist --help | --version\n"
    "Reads the scanner docked on COM2 once and prints what it holds, then waits for\n"
    "Enter; with --json or --csv it writes the packets only, for other programs.\n"
    "  --com N        read the scanner on COMn (1 to 255) instead of COM2\n"
    "  --json         one JSON object per packet, one per line\n"
    "  --csv          the same fields as CSV, with a header line\n"
    "  --no-header    with --csv: rows only, so that runs can append to one file\n"
    "  --clear        erase the scanner after every packet was read whole and written\n"
    "                 (with --json or --csv)\n"
    "  -h, --help     this text\n"
    "  -V, --version  the program's version\n"
    "Exit status: a plain run ends 0, also after a failed read, and 1 when the port\n"
    "or the scanner cannot be reached. With --json or --csv: 0 read (and cleared,\n"
    "where asked), 1 no scanner or the port cannot be used, 2 bad usage, 3 the read\n"
    "or writing it out failed, 4 --clear kept the scanner's memory. Bad usage ends 2\n"
    "in every mode.\n";

// Arguments after the program's name. -h/--help anywhere asks for the help, -V/--version for the
// version; the value of --com is the next argument as written. An unknown argument that starts with
// "--" is refused; other words are ignored in a plain run and refused with --json or --csv.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

}  // namespace scanlist
