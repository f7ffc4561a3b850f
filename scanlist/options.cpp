#include "options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <iterator>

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

// CLI11 reads a bare "--" as the end of the options, a value after a flag's "=" ("--json=1") as
// the flag, and a run of short flags ("-hV", "-h=1") as those flags. Here each of them has
// always been an argument of its own: "--" and "--json=1" unknown options, "-hV" a word. So
// they reach CLI11 behind a marker, as plain words it leaves in remaining() in their place; an
// argument that begins with the marker is marked too, so unmarking gives back every argument
// as written. The value of --com is passed as it is: it is the next argument whatever it is.
constexpr char kMarker = '\x01';
const char* const kFlags[] = {"--json", "--csv", "--clear", "--no-header", "--help", "--version"};

bool ReadOtherwiseByCli11(const std::string& a) {
    if (a.empty()) return false;
    if (a[0] == kMarker || a == "--") return true;
    if (a.rfind("--", 0) == 0) {
        const std::string name = a.substr(0, a.find('='));
        return name != a &&
               std::find(std::begin(kFlags), std::end(kFlags), name) != std::end(kFlags);
    }
    return a[0] == '-' && a != "-h" && a != "-V";
}

std::string Unmarked(const std::string& a) {
    return !a.empty() && a[0] == kMarker ? a.substr(1) : a;
}

// Thrown from a callback to end the reading where the command line decided: the first help or
// version request, or a --com that cannot be used, whatever follows.
struct Decided {
    ParsedOptions result;
};

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    // A request for help wins wherever it stands, whatever else is wrong; the value of --com is
    // not one.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--com")
            ++i;
        else if (args[i] == "-h" || args[i] == "--help") {
            ParsedOptions p;
            p.action = Action::Help;
            return p;
        }
    }
    std::vector<std::string> marked;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // CLI11 reads an empty joined value ("--com=") as no value and takes the next argument.
        if (args[i] == "--com=") {
            marked.insert(marked.end(), {"--com", ""});
            continue;
        }
        marked.push_back(ReadOtherwiseByCli11(args[i]) ? kMarker + args[i] : args[i]);
        if (args[i] == "--com" && i + 1 < args.size()) marked.push_back(args[++i]);
    }

    bool json = false, csv = false, clear = false, noHeader = false, comGiven = false;
    int com = kDefaultCom;
    CLI::App app("scanlist");
    app.set_help_flag();  // the usage is scanlist's own text
    app.allow_extras();   // words and unknown options are judged below, in scanlist's words
    auto ask = [](Action action) {
        return [action] {
            ParsedOptions p;
            p.action = action;
            throw Decided{p};
        };
    };
    app.add_flag_callback("-h,--help", ask(Action::Help))->trigger_on_parse();
    app.add_flag_callback("-V,--version", ask(Action::Version))->trigger_on_parse();
    app.add_flag("--json", json);
    app.add_flag("--csv", csv);
    app.add_flag("--clear", clear);
    app.add_flag("--no-header", noHeader);
    app.add_option_function<std::string>(
           "--com",
           [&](const std::string& value) {
               if (comGiven) throw Decided{Refused("--com given twice")};
               comGiven = true;
               com = ComNumber(value);
               if (com == 0)
                   throw Decided{
                       Refused("--com takes a port number from 1 to 255, not \"" + value + "\"")};
           })
        ->trigger_on_parse()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    try {
        std::reverse(marked.begin(), marked.end());  // CLI11 takes the vector last argument first
        app.parse(marked);
    } catch (const Decided& decided) {
        return decided.result;
    } catch (const CLI::ParseError&) {
        // The one option that takes a value stands last without one; a second is said first.
        return Refused(comGiven ? "--com given twice" : "--com needs a port number");
    }

    std::string refused;  // the first unknown option
    std::vector<std::string> words;
    for (const std::string& r : app.remaining()) {
        const std::string a = Unmarked(r);
        if (a.rfind("--", 0) == 0) {
            if (refused.empty()) refused = a;
        } else {
            words.push_back(a);  // a plain run always ignored words; scripts may pass some
        }
    }
    if (!refused.empty()) return Refused("unknown option \"" + refused + "\"");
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
