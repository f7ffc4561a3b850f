// Deadline arithmetic: points in time carried across whole seconds in both directions, and the
// slices of a wait.
#include "deadline.h"

#include <gtest/gtest.h>

namespace {

struct AfterCase {
    const char* name;
    MonoTime start;
    int32_t ms;
    MonoTime expected;
};

const AfterCase kAfterCases[] = {
    {"within the second", {5, 100}, 250, {5, 350}},
    {"into the next second", {5, 900}, 250, {6, 150}},
    {"whole seconds", {5, 0}, 3000, {8, 0}},
    {"no time", {5, 999}, 0, {5, 999}},
    {"back within the second", {5, 300}, -200, {5, 100}},
    {"back into the second before", {5, 100}, -200, {4, 900}},
    {"back whole seconds", {5, 0}, -2000, {3, 0}},
};

TEST(Deadline, AfterCarriesMillisecondsIntoSeconds) {
    for (const AfterCase& c : kAfterCases) {
        const Deadline d = deadline_After(c.start, c.ms);
        EXPECT_EQ(d.end.sec, c.expected.sec) << c.name;
        EXPECT_EQ(d.end.ms, c.expected.ms) << c.name;
    }
}

TEST(Deadline, PassedDeadlineLeavesNoSlice) {
    const Deadline passed = deadline_After(clock_Now(), -5000);
    EXPECT_LT(deadline_MsLeft(passed), 0);
    EXPECT_EQ(deadline_Slice(passed, 100), 0);
}

TEST(Deadline, SliceIsBoundedByTheMostAndByWhatIsLeft) {
    const Deadline far = deadline_In(60000);
    EXPECT_EQ(deadline_Slice(far, 100), 100);
    const int32_t left = deadline_Slice(far, 120000);
    EXPECT_GT(left, 50000);  // tolerant: the machine may be slow
    EXPECT_LE(left, 60000);
    // A negative span starts now, as no wait at all.
    EXPECT_LE(deadline_MsLeft(deadline_In(-100)), 0);
    EXPECT_GE(deadline_MsLeft(deadline_In(-100)), -1000);
}

}  // namespace
