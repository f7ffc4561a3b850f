// Windows ends no process for a write to a pipe whose reader went away: the write just fails,
// which stdio records. Nothing to change.
#include "lost_output.h"

void taskend_SurviveLostOutput() {}
