// The words for the library's failure codes: every code has its own, and nothing is left
// without words.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ksl7_reasons.h"
#include "ksl7_results.h"

namespace {

struct Case {
    int result;
    const char* words;
};

// The words the issue asked for are fixed; the rest only need to exist and differ.
const Case kPromised[] = {
    {KSL7_ENOSCANNER, "no scanner in the cradle"},
    {KSL7_ETIMEOUT, "the scanner did not answer"},
    {KSL7_EFRAME, "a reply was garbled"},
    {KSL7_EBUSY, "the port is held by another program"},
};

TEST(Ksl7Reasons, PromisedWords) {
    for (const Case& c : kPromised) {
        SCOPED_TRACE(c.result);
        EXPECT_STREQ(ksl7reason_Text(c.result), c.words);
    }
}

TEST(Ksl7Reasons, EveryFailureCodeHasWordsOfItsOwn) {
    std::set<std::string> seen;
    for (int code = KSL7_ENOPORT; code >= KSL7_EBUSY; --code) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(ksl7reason_Known(code));
        const std::string words = ksl7reason_Text(code);
        EXPECT_FALSE(words.empty());
        EXPECT_TRUE(seen.insert(words).second) << "shared words: " << words;
        // Words go inside a sentence: no leading capital, no full stop.
        EXPECT_FALSE(words[0] >= 'A' && words[0] <= 'Z');
        EXPECT_NE(words.back(), '.');
    }
}

TEST(Ksl7Reasons, SuccessAndUnknownCodes) {
    EXPECT_STREQ(ksl7reason_Text(KSL7_OK), "");
    EXPECT_FALSE(ksl7reason_Known(KSL7_OK));
    for (int unknown : {KSL7_EBUSY - 1, -1000, 1, 2147483647, -2147483647 - 1}) {
        SCOPED_TRACE(unknown);
        EXPECT_FALSE(ksl7reason_Known(unknown));
        EXPECT_STREQ(ksl7reason_Text(unknown), "the library gave no reason");
    }
}

}  // namespace
