// A terminate run must finish its walk whatever happens to its terminal or its output: a killed
// controlling shell (hang-up) or a reader of its output that went away must not end it half-way
// with later matches left alive. What was still to be printed is lost; the kills are not.
// One file per platform implements it (lost_output_posix.cpp, lost_output_win32.cpp).
#pragma once

// From here on, losing the terminal or the output's reader no longer ends the process; writes
// to a lost output just fail.
void taskend_SurviveLostOutput();
