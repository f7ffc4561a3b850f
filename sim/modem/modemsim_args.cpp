// Command line of the modemsim program. Options after "--on PORTS" apply to those ports only,
// until the next "--on"; before any "--on" (or after "--on all") they apply to every port.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <set>

#include "modem_sim.h"

namespace {

// Port numbers taken by --ports and --on run from 1 to this bound, both ends included.
constexpr int kMaxCom = 255;

// Reads a whole decimal number. It fails on an empty text, on anything left after the digits, on a
// value too large for long (errno set) or on one outside [lo, hi], and then leaves *out untouched.
// strtol itself lets leading blanks and a sign through.
bool parseInt(const std::string& text, long lo, long hi, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// "1-4,7" -> {1,2,3,4,7}
bool parsePorts(const std::string& text, std::set<int>* out) {
    // Adds to *out without clearing it, so a repeated --ports widens the list. Items before a bad
    // one stay inserted even when the call fails. Example: "1-4,7" gives the item "1-4" (dash at
    // 1, a=1, b=4), inserting 1..4, then the last item "7" inserts 7. The set merges duplicates,
    // so "3,1-4" gives {1,2,3,4}.
    std::size_t pos = 0;
    // An empty item, as in a trailing comma ("1,") or a leading dash ("-3"), reaches parseInt
    // empty and fails the whole list.
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        std::string item =
            text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        std::size_t dash = item.find('-');
        long a = 0, b = 0;
        if (dash == std::string::npos) {
            // A bare number is a range of one.
            if (!parseInt(item, 1, kMaxCom, &a)) return false;
            b = a;
        } else if (!parseInt(item.substr(0, dash), 1, kMaxCom, &a) ||
                   !parseInt(item.substr(dash + 1), 1, kMaxCom, &b) || b < a) {
            // A reversed range such as "5-3" is refused rather than swapped.
            return false;
        }
        for (long c = a; c <= b; ++c) out->insert(static_cast<int>(c));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return !out->empty();
}

// "K" or "KxN" / "K:N" -> two numbers (the second defaulting to dflt).
bool parsePair(const std::string& text, char sep, long dflt, long* k, long* n) {
    std::size_t at = text.find(sep);
    if (at == std::string::npos) {
        *n = dflt;
        return parseInt(text, 1, 1 << 20, k);
    }
    return parseInt(text.substr(0, at), 1, 1 << 20, k) &&
           parseInt(text.substr(at + 1), 0, 1 << 20, n);
}

// Noise text with \r, \n, \\ and \xHH escapes.
bool unescape(const std::string& text, std::string* out) {
    // Fails on a backslash at the end of the text, on an escape it does not know, and on \x
    // without two hex digits. Example: "ab\x0D\n" gives "ab", then the byte 0x0D, then a line
    // feed.
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        // The backslash is skipped here, so i now points at the escape letter.
        if (++i >= text.size()) return false;
        char c = text[i];
        if (c == 'r')
            *out += '\r';
        else if (c == 'n')
            *out += '\n';
        else if (c == '\\')
            *out += '\\';
        else if (c == 'x' && i + 2 < text.size()) {
            std::string hex = text.substr(i + 1, 2);
            char* end = nullptr;
            long v = std::strtol(hex.c_str(), &end, 16);
            if (hex.size() != 2 || *end != '\0') return false;
            *out += static_cast<char>(v);
            // Skips the two hex digits; the loop's own increment then moves past the last one.
            i += 2;
        } else
            return false;
    }
    return true;
}

using Setter = std::function<void(ModemPortOptions&)>;

// Port options that take no value.
struct FlagOption {
    // The name has to match an argument exactly; there is no prefix or "=value" form.
    const char* name;
    void (*set)(ModemPortOptions&);
};
// Each entry becomes a CLI11 flag and is also known to isOption, so these arguments are never
// marked as stray words.
const FlagOption kFlagOptions[] = {
    {"--echo", [](ModemPortOptions& o) { o.echo = true; }},
    {"--no-ready", [](ModemPortOptions& o) { o.noReady = true; }},
    {"--pace", [](ModemPortOptions& o) { o.pace = true; }},
    {"--sector-erase", [](ModemPortOptions& o) { o.sectorErase = true; }},
    {"--no-rate-check", [](ModemPortOptions& o) { o.checkRates = false; }},
    {"--refuse-bad-rate", [](ModemPortOptions& o) { o.refuseOnBadRate = true; }},
};

// Port options that take one number in [lo, hi].
struct NumberOption {
    const char* name;
    long lo, hi;
    const char* problem;  // the error's words before the value
    void (*set)(ModemPortOptions&, long);
};
// Every block option starts at 1, because 0 means off in ModemPortOptions. Only --ok-then-silent
// starts at 0, where 0 names the rate select.
const NumberOption kNumberOptions[] = {
    {"--probes", 1, 1 << 20,
     "bad probe count: ", [](ModemPortOptions& o, long k) { o.probesBeforeReady = int(k); }},
    {"--ready-after", 0, 1 << 24,
     "bad time: ", [](ModemPortOptions& o, long k) { o.readyAfterMs = int(k); }},
    {"--no-go", 1, 1 << 20,
     "bad block: ", [](ModemPortOptions& o, long k) { o.noGoAheadBlock = int(k); }},
    {"--no-verdict", 1, 1 << 20,
     "bad block: ", [](ModemPortOptions& o, long k) { o.noVerdictBlock = int(k); }},
    {"--ok-then-silent", 0, 1 << 20,
     "bad block: ", [](ModemPortOptions& o, long k) { o.okThenSilentAt = int(k); }},
    {"--block-timeout", 1, 1 << 24,
     "bad time: ", [](ModemPortOptions& o, long k) { o.blockIdleTimeoutMs = int(k); }},
    {"--image-size", 1, 1 << 24, "bad size (1..16777216): ",
     [](ModemPortOptions& o, long k) { o.imageSize = std::uint32_t(k); }},
};

// Linear search over a small table; nullptr when the name is none of its entries.
template <typename Option, std::size_t N>
const Option* findOption(const Option (&table)[N], const std::string& name) {
    for (const Option& option : table)
        if (name == option.name) return &option;
    return nullptr;
}

}  // namespace

// The defaults this text quotes (probes 1, entry rate 19200, block timeout 5000, 100 ms hot-plug
// delays) are the default member values in modem_sim.h.
const char* modemsim_Usage() {
    return "Usage: modemsim --ports LIST [--dir DIR] [--out DIR] [--once] [options]\n"
           "       modemsim --help | --version\n"
           "Serves a modem firmware loader on a pseudo-terminal per port; DIR/COMn links to\n"
           "each. Prints \"ready\" once linked; runs until SIGTERM/SIGINT (or, with --once,\n"
           "until every port has finished).\n"
           "  --ports LIST        COM numbers 1-255, e.g. 1-4,7\n"
           "  --dir DIR           folder for the COMn links (COM_PORT_DIR of the host)\n"
           "  --out DIR           write COMn.bin at ATFLEND and COMn.log at each session end\n"
           "  --once              exit when every port has ended, vanished or been hung up\n"
           "  --hotplug N         each port is a slot fed N devices one after another: a\n"
           "                      device is pulled out (link gone) 100 ms after its session\n"
           "                      and the next plugged in (fresh flash) 100 ms later, on a\n"
           "                      new pseudo-terminal, as a new USB adapter gets a node\n"
           "                      of its own\n"
           "  --same-pty          with --hotplug: every device of a slot comes on the slot's\n"
           "                      one pseudo-terminal, as behind an adapter that stays\n"
           "                      plugged in\n"
           "  --on LIST|all       the following options apply to these ports only\n"
           "  --probes N          answer \"U\" from the N-th probe on (default 1)\n"
           "  --ready-after MS    and not before MS after \"AT*FS\\r\"\n"
           "  --no-ready          never answer a probe\n"
           "  --offer R           answer \"D\" with 19200, 38400, 115200 or a letter, e.g. L\n"
           "  --entry-rate R      expect \"AT*FS\\r\" at 19200 (default), 115200 or any\n"
           "  --echo              echo command bytes\n"
           "  --noise TEXT        send TEXT before every \"G\" (escapes \\r \\n \\xHH)\n"
           "  --refuse K[xN]      answer ERROR to block K N times (default 1); repeatable\n"
           "  --no-go K           no \"G\" for block K\n"
           "  --no-verdict K      no verdict for block K\n"
           "  --ok-then-silent K  answer \"OK\\r\" then go silent (K=0: at the rate select)\n"
           "  --vanish K[:BYTES]  close the port after BYTES data bytes of block K (default\n"
           "                      half)\n"
           "  --corrupt K:OFFSET  corrupt data byte OFFSET of block K\n"
           "  --drop K:OFFSET     lose data byte OFFSET of block K\n"
           "  --pace              move bytes no faster than the line rate allows\n"
           "  --sector-erase      erase a 16 KB sector when a block arrives in another\n"
           "                      sector than the block before (the first block erases its\n"
           "                      own)\n"
           "  --no-rate-check     do not check the host's line rate\n"
           "  --refuse-bad-rate   answer ERROR when the host's line rate is wrong\n"
           "  --block-timeout MS  answer ERROR to a block stalled this long (default 5000)\n"
           "  --image-size N      COMn.bin is N bytes (default: up to the highest written)\n"
           "  -h, --help          this text\n"
           "  -V, --version       the program's version\n"
           "Exit status: 0 served until stopped (or, with --once, until every port\n"
           "finished), 1 the pseudo-terminals or links could not be made, 2 bad usage.\n";
}

bool modemsim_ParseArgs(const std::vector<std::string>& args, ModemSimConfig* config,
                        std::string* error) {
    // The port list is gathered apart from the options, because --on may name ports before --ports
    // has been read; the check waits until the end.
    std::set<int> ports;
    // Each option is kept as a closure tagged with the scope in force when it was read. They run
    // later, per port, in command-line order, so a later option overrides an earlier one on the
    // same field.
    std::vector<std::pair<std::set<int>, Setter>> setters;  // empty scope: every port
    std::set<int> scope;
    *config = ModemSimConfig{};
    // emplace_back copies scope, so a later --on does not reach options already recorded.
    auto add = [&](Setter s) { setters.emplace_back(scope, std::move(s)); };

    // The options that take a value, each with what it does with it: empty, or why the value is
    // refused.
    using Reader = std::function<std::string(const std::string&)>;
    // Shared scratch for the readers. Each closure handed to add copies k and n by init-capture,
    // because the next option overwrites them.
    long k = 0, n = 0;
    std::vector<std::pair<std::string, Reader>> valued = {
        {"--ports",
         [&](const std::string& v) {
             return parsePorts(v, &ports) ? std::string() : "bad port list: " + v;
         }},
        {"--hotplug",
         [&](const std::string& v) {
             // --hotplug is not scoped: it sets a field of the configuration, not of a port.
             if (!parseInt(v, 1, 1 << 20, &k)) return "bad device count: " + v;
             config->hotPlugDevices = int(k);
             return std::string();
         }},
        {"--dir",
         [&](const std::string& v) {
             config->linkDir = v;
             return std::string();
         }},
        {"--out",
         [&](const std::string& v) {
             config->outDir = v;
             return std::string();
         }},
        {"--on",
         [&](const std::string& v) {
             // Cleared first, so scopes do not add up across several --on. "all" leaves scope
             // empty, and an empty scope means every port.
             scope.clear();
             return v == "all" || parsePorts(v, &scope) ? std::string() : "bad port list: " + v;
         }},
        {"--offer",
         [&](const std::string& v) {
             char letter = 0;
             // The three rates map to the letters listed in ModemPortOptions. Any other single
             // printable non-blank character is sent as given, a digit included.
             if (v == "19200")
                 letter = 'J';
             else if (v == "38400")
                 letter = 'K';
             else if (v == "115200")
                 letter = 'M';
             else if (v.size() == 1 && v[0] >= 0x21 && v[0] < 0x7F)
                 letter = v[0];
             else
                 return "bad offer (19200, 38400, 115200 or one letter): " + v;
             add([letter](ModemPortOptions& o) { o.offeredRate = letter; });
             return std::string();
         }},
        {"--entry-rate",
         [&](const std::string& v) {
             // "any" leaves rate at 0, which ModemPortOptions reads as taking either entry rate.
             long rate = 0;
             if (v != "any" &&
                 (!parseInt(v, 1, 1 << 24, &rate) || (rate != 19200 && rate != 115200)))
                 return "bad entry rate (19200, 115200 or any): " + v;
             add([rate](ModemPortOptions& o) { o.entryRate = int(rate); });
             return std::string();
         }},
        {"--noise",
         [&](const std::string& v) {
             std::string noise;
             if (!unescape(v, &noise)) return "bad noise text: " + v;
             add([noise](ModemPortOptions& o) { o.noiseBeforeGo = noise; });
             return std::string();
         }},
        {"--refuse",
         [&](const std::string& v) {
             // Entries are keyed by block, so "--refuse 3 --refuse 5x2" refuses both blocks, while
             // a second entry for block 3 replaces the first.
             if (!parsePair(v, 'x', 1, &k, &n)) return "bad block (K or KxN): " + v;
             add([k = k, n = n](ModemPortOptions& o) { o.refuse[int(k)] = int(n); });
             return std::string();
         }},
        {"--vanish",
         [&](const std::string& v) {
             // With no ":BYTES", n stays -1, which the emulator reads as half of the block's
             // length.
             if (!parsePair(v, ':', -1, &k, &n)) return "bad block (K or K:BYTES): " + v;
             add([k = k, n = n](ModemPortOptions& o) {
                 o.vanishBlock = int(k);
                 o.vanishAfterBytes = int(n);
             });
             return std::string();
         }},
    };
    // Both options share one reader. The explicit colon check makes the offset mandatory; without
    // it, parsePair would default the offset to 0.
    for (const bool corrupt : {true, false}) {
        valued.emplace_back(corrupt ? "--corrupt" : "--drop", [&, corrupt](const std::string& v) {
            if (v.find(':') == std::string::npos || !parsePair(v, ':', 0, &k, &n))
                return "bad block and offset (K:OFFSET): " + v;
            add([k = k, n = n, corrupt](ModemPortOptions& o) {
                (corrupt ? o.corruptBlock : o.dropBlock) = int(k);
                (corrupt ? o.corruptOffset : o.dropOffset) = int(n);
            });
            return std::string();
        });
    }
    for (const NumberOption& number : kNumberOptions) {
        // number refers to an entry of the static table, so the reference outlives the parse.
        valued.emplace_back(number.name, [&, &number = number](const std::string& v) {
            if (!parseInt(v, number.lo, number.hi, &k)) return number.problem + v;
            add([set = number.set, k = k](ModemPortOptions& o) { set(o, k); });
            return std::string();
        });
    }

    // CLI11 reads the options in the order given (each takes effect as it comes, so "--on"
    // scopes what follows) and a value as the next argument, whatever it looks like. Kept
    // beside it, because CLI11 reads them otherwise: an argument that is none of the options
    // ("--ports=1", "--", "-x", an unknown "--name") has always ended the command line at its
    // place, an unknown "--name" after taking the next argument as its value. So it reaches
    // CLI11 behind a marker, as a word; the first word ends the reading, and is judged below.
    const char kMarker = '\x01';
    // Only exact names count, so "--ports=1" or "--nope" is not an option and gets marked.
    auto isOption = [&](const std::string& a) {
        return a == "--once" || a == "--same-pty" || findOption(kFlagOptions, a) != nullptr ||
               std::any_of(valued.begin(), valued.end(),
                           [&](const auto& v) { return v.first == a; });
    };
    auto takesValue = [&](const std::string& a) {
        return std::any_of(valued.begin(), valued.end(),
                           [&](const auto& v) { return v.first == a; });
    };
    std::vector<std::string> marked;
    // A value following a valued option is pushed unmarked whatever it looks like, so "--noise -x"
    // keeps "-x" as the noise. If the valued option is the last argument, no value follows and
    // CLI11 reports it as missing.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Words not starting with '-' are left bare; CLI11 already takes them as words. An
        // argument that itself starts with the marker gets one more, which the stripping below
        // takes off again.
        marked.push_back(
            isOption(a) || a.empty() || (a[0] != '-' && a[0] != kMarker) ? a : kMarker + a);
        if (takesValue(a) && i + 1 < args.size()) marked.push_back(args[++i]);
    }

    // Thrown from a reader so that a refused value stops CLI11 at once and carries its text out,
    // apart from CLI11's own errors.
    struct Failed {
        std::string why;
    };
    CLI::App app("modemsim");
    // With no help flag, "--help" is not an option here and ends up reported as unknown.
    app.set_help_flag();   // modemsim's main answers --help and --version
    app.prefix_command();  // the first word ends the reading, in its place
    app.add_flag("--once", config->once);
    app.add_flag("--same-pty", config->hotPlugSameTerminal);
    // trigger_on_parse runs each callback as its flag is met, so a flag falls under the --on that
    // comes before it.
    for (const FlagOption& flag : kFlagOptions)
        app.add_flag_callback(flag.name, [&, set = flag.set] { add(set); })->trigger_on_parse();
    // Each occurrence runs its reader as it is parsed, so repeats are all recorded. TakeLast only
    // decides what CLI11 itself keeps.
    for (const auto& [name, read] : valued)
        app.add_option_function<std::string>(name,
                                             [&read = read](const std::string& v) {
                                                 std::string why = read(v);
                                                 if (!why.empty()) throw Failed{why};
                                             })
            ->trigger_on_parse()
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    try {
        std::reverse(marked.begin(), marked.end());  // CLI11 takes the vector last argument first
        app.parse(marked);
    } catch (const Failed& failed) {
        *error = failed.why;
        return false;
    } catch (const CLI::ParseError&) {
        *error = args.back() + " needs a value";  // an option that takes one stands last
        return false;
    }
    if (const std::vector<std::string> rest = app.remaining(); !rest.empty()) {
        const std::string& word = rest.front();
        // Strips one marker to give back the argument as typed. Example: "--ports=1" becomes
        // unknown option "--ports=1", while "-" alone or "foo" is an unexpected argument.
        const std::string a = !word.empty() && word[0] == kMarker ? word.substr(1) : word;
        *error = (a.size() > 1 && a[0] == '-' ? "unknown option \"" : "unexpected argument \"") +
                 a + "\"";
        return false;
    }
    if (ports.empty()) {
        *error = "--ports is required";
        return false;
    }
    if (config->hotPlugSameTerminal && config->hotPlugDevices == 0) {
        *error = "--same-pty needs --hotplug";
        return false;
    }
    // Checked only after everything is read, so "--on 9 --ports 1-4" is refused even though --on
    // came first.
    for (const auto& [sc, set] : setters)
        for (int c : sc)
            if (!ports.count(c)) {
                *error = "--on names COM" + std::to_string(c) + ", which is not in --ports";
                return false;
            }
    // Every port starts from the defaults and runs the closures in order: unscoped ones always,
    // scoped ones only for their ports. Example: "--probes 3 --on 2 --probes 5" gives port 2 five
    // probes and every other port three.
    for (int c : ports) {
        ModemPortOptions o;
        for (const auto& [sc, set] : setters)
            if (sc.empty() || sc.count(c)) set(o);
        config->ports[c] = o;
    }
    return true;
}
