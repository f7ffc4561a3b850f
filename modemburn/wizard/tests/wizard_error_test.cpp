/*
 * Checks WizardError against a table of codes: SetError must write each code's message into the
 * string it is given and also keep that code, while SetCode only stores a code over the starting
 * value 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "wizard_error.h"

namespace {

struct TextCase {
    int32_t code;
    const char* text;
};

class ErrorTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorTextTest, SetErrorGivesTextAndCode) {
    WizardError error;
    std::string text;
    error.SetError(GetParam().code, &text);
    EXPECT_EQ(text, GetParam().text);
    EXPECT_EQ(error.code(), GetParam().code);
}

// Codes 0, 1, 9, 100 and 101 have fixed texts; any other code, negative ones included, gets the
// generic form with the code written out in decimal.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorTextTest,
    ::testing::Values(TextCase{0, "No Error"}, TextCase{1, "ERROR: Program cancelled by user"},
                      TextCase{9, "ERROR: Timeout attempting to identify devices!!"},
                      TextCase{100, "INTERNAL ERROR: No hex file available."},
                      TextCase{101, "INTERNAL ERROR: No devices selected."},
                      TextCase{10, "ERROR: Unknown error 10"},
                      TextCase{-1, "ERROR: Unknown error -1"},
                      // 65537 is 1 in 16 bits; it must not borrow code 1's text.
                      TextCase{65537, "ERROR: Unknown error 65537"}));

TEST(WizardError, SetCodeKeepsTheCode) {
    WizardError error;
    EXPECT_EQ(error.code(), 0);
    error.SetCode(101);
    EXPECT_EQ(error.code(), 101);
}

}  // namespace
