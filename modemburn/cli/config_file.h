// A settings file for modemburn-cli (--config): the options a station runs with, one per line,
// in INI or TOML form.
#pragma once

#include <string>
#include <vector>

// One line of the file that sets something: its key as written, its values (a list split into
// its items, quotes taken off) and the line it starts on.
struct ConfigSetting {
    std::string key;
    std::vector<std::string> values;
    int line = 0;
};

// Reads the file's text. Comments (# or ; at the start of a line, # after a value), blank lines
// and a [default] heading are skipped; a list may run over several lines. *settings: every
// setting in the order written. Empty when the text reads; else "LINE: why" for the first line
// that is no setting (another section, a list never closed, a fragment of a line).
std::string config_Settings(const std::string& text, std::vector<ConfigSetting>* settings);

// The file's text; a file that is not a regular file (a FIFO would wait for a writer) or is too
// large to be a settings file is refused. Empty when it was read; else why not.
std::string config_Load(const std::string& path, std::string* text);
