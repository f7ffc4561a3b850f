/*
 * Starting at 100, a strict less-than takes each lower running job, so ties stay with the earlier
 * job.
 */
#include "job_pick.h"

SlowestJob job_PickSlowest(const JobProgressView* jobs, std::size_t count) {
    SlowestJob pick{-1, 100, true};
    for (std::size_t i = 0; i < count; ++i) {
        if (!jobs[i].running) continue;
        pick.allDone = false;
        if (jobs[i].progress < pick.percent) {
            pick.percent = jobs[i].progress;
            pick.index = static_cast<int>(i);
        }
    }
    return pick;
}
