// Test inputs kept outside the tree (the shared real-world HEX files). On a developer's machine
// a missing input skips its test; in CI (CI=true) it fails, so a lost folder cannot quietly turn
// a check into a skip.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

inline bool kit_RunningInCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// Use at the top of a test: returns from it (failed in CI, skipped elsewhere) unless present.
#define KIT_REQUIRE_INPUT(present, what)                                          \
    do {                                                                          \
        if (!(present)) {                                                         \
            if (kit_RunningInCi()) FAIL() << (what) << " missing (needed in CI)"; \
            GTEST_SKIP() << (what) << " not present";                             \
        }                                                                         \
    } while (0)
