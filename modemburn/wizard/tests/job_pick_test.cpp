/*
 * Checks job_PickSlowest against a table: the lowest percent among running jobs below 100, the
 * earlier one on a tie, index -1 with percent 100 when none qualifies, and allDone only when no
 * job is running.
 */
#include <gtest/gtest.h>

#include <vector>

#include "job_pick.h"

namespace {

// One row: a label for failure output, the jobs as (percent, running) pairs, and the expected
// pick.
struct PickCase {
    const char* name;
    std::vector<JobProgressView> jobs;
    SlowestJob expected;
};

class PickTest : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickTest, FollowsTheSlowestRunningJob) {
    const PickCase& c = GetParam();
    const SlowestJob pick = job_PickSlowest(c.jobs.data(), c.jobs.size());
    EXPECT_EQ(pick.index, c.expected.index) << c.name;
    EXPECT_EQ(pick.percent, c.expected.percent) << c.name;
    EXPECT_EQ(pick.allDone, c.expected.allDone) << c.name;
}

// The row with two jobs running at 100 shows a job can be unpickable yet still keep allDone false,
// so the progress page keeps waiting for it.
INSTANTIATE_TEST_SUITE_P(
    Table, PickTest,
    ::testing::Values(
        PickCase{"40 and 70 running", {{40, true}, {70, true}}, {0, 40, false}},
        PickCase{"70 and 40 running", {{70, true}, {40, true}}, {1, 40, false}},
        PickCase{"tie goes to the earlier", {{0, true}, {0, true}}, {0, 0, false}},
        PickCase{"finished at 10 ignored", {{10, false}, {60, true}}, {1, 60, false}},
        PickCase{"running at 100 never slowest", {{100, true}, {100, true}}, {-1, 100, false}},
        PickCase{"over 100 never slowest", {{150, true}, {99, true}}, {1, 99, false}},
        PickCase{"all finished", {{10, false}, {100, false}}, {-1, 100, true}},
        PickCase{"no jobs", {}, {-1, 100, true}},
        PickCase{"one of three running", {{0, false}, {5, true}, {3, false}}, {1, 5, false}}));

}  // namespace
