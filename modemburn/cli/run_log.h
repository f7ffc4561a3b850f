// The traceability log: one line per device update, appended whole or not at all, so that
// several programs can share one file and a full disk or a killed process never tears a line.
#pragma once

#include <string>

// Appends record and a line end with one write to the file opened for appending, then syncs.
// False with *error set when the record could not be written whole (nothing of it is left).
bool log_AppendRecord(const std::string& path, const std::string& record, std::string* error);
// Whether the file is a regular one that can be opened for appending (made when missing);
// *error says why not.
bool log_CanAppend(const std::string& path, std::string* error);
