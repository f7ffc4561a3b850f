#include "config_file.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Far above any station's settings; a larger file was named by mistake.
constexpr std::uintmax_t kLargestFile = 1 << 20;

std::string trimmed(const std::string& text) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto first = std::find_if_not(text.begin(), text.end(), space);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), space).base();
    return first < last ? std::string(first, last) : std::string();
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value of a "key = value" line as the reader sees it: after "=", a trailing comment cut.
std::string valueOf(const std::string& line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return {};
    std::string value = line.substr(equals + 1);
    value = value.substr(0, value.find('#'));
    return trimmed(value);
}

}  // namespace

std::string config_Settings(const std::string& text, std::vector<ConfigSetting>* settings) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) lines[0].erase(0, 3);
    const CLI::ConfigTOML reader;  // reads INI as well
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string where = std::to_string(i + 1) + ": ";
        const std::string line = trimmed(lines[i]);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            std::string section = line.substr(1, line.size() - 2);
            if (section.size() > 1 && section.front() == '[' && section.back() == ']')
                section = section.substr(1, section.size() - 2);
            if (lowered(trimmed(section)) != "default")
                return where + "no sections are read here, only the keys themselves: " + line;
            continue;
        }
        // One setting is handed to the reader at a time, as one line, so that each is known by
        // its line and a list over several lines reads as one on a single line would.
        const std::size_t first = i;
        std::string value = valueOf(line);
        if (!value.empty() && value.front() == '[') {
            while (value.back() != ']') {
                if (++i == lines.size())
                    return where + "the list opened here is not closed with \"]\"";
                const std::string more = trimmed(lines[i].substr(0, lines[i].find('#')));
                if (!more.empty()) value += " " + more;
            }
        }
        const std::size_t equals = line.find('=');
        const std::string entry =
            equals == std::string::npos ? line : line.substr(0, equals) + "= " + value;
        std::istringstream one(entry);
        const std::vector<CLI::ConfigItem> items = reader.from_config(one);
        const auto found = std::find_if(items.begin(), items.end(), [](const CLI::ConfigItem& it) {
            return it.name != "++" && it.name != "--";
        });
        if (found == items.end()) return where + "not a setting: \"" + line + "\"";
        ConfigSetting setting;
        // A dotted name is a key of a section: kept whole, so that it is refused as written.
        setting.key = found->fullname();
        setting.values = found->inputs;
        // "[a, b, ]" and "[ a , b ]" are lists of two, as they read.
        if (value.size() > 1 && value.front() == '[') {
            for (std::string& item : setting.values) item = trimmed(item);
            setting.values.erase(std::remove(setting.values.begin(), setting.values.end(), ""),
                                 setting.values.end());
        }
        setting.line = static_cast<int>(first + 1);
        settings->push_back(std::move(setting));
    }
    return {};
}

std::string config_Load(const std::string& path, std::string* text) {
    namespace fs = std::filesystem;
    const std::string what = "cannot read the config file \"" + path + "\": ";
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) return what + "no such file";
    if (status.type() == fs::file_type::directory) return what + "it is a folder";
    if (status.type() == fs::file_type::none) return what + error.message();
    if (status.type() != fs::file_type::regular) return what + "it is not a regular file";
    if (fs::file_size(path, error) > kLargestFile) return what + "it is larger than 1 MiB";
    std::ifstream in(path, std::ios::binary);
    if (!in) return what + std::strerror(errno);
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return what + "it could not be read";
    *text = content.str();
    return {};
}
