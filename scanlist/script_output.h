// Standard output for other programs: bytes go out as written (no line-end translation), and a
// reader that went away makes the next write fail instead of ending the process, so the
// program can still say so and keep the scanner's memory. One file per platform
// (script_output_posix.cpp, script_output_win32.cpp).
#pragma once

namespace scanlist {

void PrepareScriptOutput();

}  // namespace scanlist
