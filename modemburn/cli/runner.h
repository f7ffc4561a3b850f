// The console's run over its ports: the rounds with their retries, or station mode, the display
// loop, the records and the exit status. main builds the ports and hands them over.
#pragma once

#include <string>
#include <vector>

#include "cli_options.h"
#include "display.h"
#include "image_facts.h"

// The path the engine opens for a device path ("\\.\COM3" or a device given by path): the
// system's name for it, else the path itself.
std::string cli_SystemPath(const std::string& devicePath);

// Updates every port (retrying the failed ones as the request asks), or with request.station
// runs a station until it is stopped. Returns the exit status.
int cli_Run(const CliRequest& request, std::vector<LivePort>& ports, const ImageFacts& image);
