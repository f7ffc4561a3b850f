#include "options.h"

#include <cctype>

namespace scanlist {

namespace {

ParsedOptions Refused(std::string why) {
    ParsedOptions p;
    p.ok = false;
    p.error = std::move(why);
    return p;
}

// "1" to "255" as written, digits only; 0 for anything else.
int ComNumber(const std::string& text) {
    if (text.empty() || text.size() > 3) return 0;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n <= kHighestCom ? n : 0;
}

// A word that names a port the way the program's own messages do ("COM3"): the hint for it.
std::string PortWordHint(const std::string& word) {
    if (word.size() < 4 || std::toupper(static_cast<unsigned char>(word[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(word[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(word[2])) != 'M' || ComNumber(word.substr(3)) == 0)
        return {};
    return " (name the port with --com " + word.substr(3) + ")";
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    bool json = false, csv = false, clear = false, noHeader = false, comGiven = false;
    int com = kDefaultCom;
    std::vector<std::string> words;
    std::string refused;  // the first unknown option
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            ParsedOptions p;
            p.action = Action::Help;
            return p;
        }
        if (a == "-V" || a == "--version") {
            ParsedOptions p;
            p.action = Action::Version;
            return p;
        }
        if (a == "--com" || a.rfind("--com=", 0) == 0) {
            if (comGiven) return Refused("--com given twice");
            comGiven = true;
            const bool joined = a.size() > 5;
            if (!joined && i + 1 >= args.size()) return Refused("--com needs a port number");
            const std::string value = joined ? a.substr(6) : args[++i];
            com = ComNumber(value);
            if (com == 0)
                return Refused("--com takes a port number from 1 to 255, not \"" + value + "\"");
        } else if (a == "--json") {
            json = true;
        } else if (a == "--csv") {
            csv = true;
        } else if (a == "--clear") {
            clear = true;
        } else if (a == "--no-header") {
            noHeader = true;
        } else if (a.rfind("--", 0) == 0) {
            if (refused.empty()) refused = a;
        } else {
            words.push_back(a);  // a plain run always ignored words; scripts may pass some
        }
    }
    if (!refused.empty()) return Refused("unknown option " + refused);
    if (json && csv) return Refused("--json and --csv cannot be used together");
    // A plain run never erases the scanner: its output is for a person, not proof of a copy.
    if (clear && !json && !csv) return Refused("--clear needs --json or --csv");
    if (noHeader && !csv) return Refused("--no-header needs --csv");
    // Output for a program is taken at its word: a word it does not know is a mistake there.
    if ((json || csv) && !words.empty())
        return Refused("unexpected argument \"" + words.front() + "\"" +
                       PortWordHint(words.front()));
    ParsedOptions p;
    p.options.format = json ? Format::Json : csv ? Format::Csv : Format::Plain;
    p.options.clear = clear;
    p.options.noHeader = noHeader;
    p.options.com = com;
    return p;
}

}  // namespace scanlist
