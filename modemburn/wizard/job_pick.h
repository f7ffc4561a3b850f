// What the progress display follows: the slowest job that is still running.
#pragma once

#include <cstddef>
#include <cstdint>

struct JobProgressView {
    int32_t progress;  // the job's last progress value
    bool running;      // no result yet
};

struct SlowestJob {
    int index;        // the job whose status line is shown; -1 when none counts
    int32_t percent;  // what the bar shows: that job's progress, 100 when none counts
    bool allDone;     // no job is running
};

// Ties go to the earlier job; finished jobs never count, however far they got; a running job at
// 100 or more never counts either.
SlowestJob job_PickSlowest(const JobProgressView* jobs, std::size_t count);
