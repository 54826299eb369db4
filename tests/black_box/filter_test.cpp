// The error-line filter's rule, case by case.
#include <gtest/gtest.h>

#include <string>

#include "panel/black_box.h"
#include "panel/black_box_internal.h"

// Runs lines through the filter that decides whether a log line reports a problem. Words match in
// any letter case, and a hit is dropped when a separator and a plain zero follow it, though a
// later hit in the same line still counts. So "error: 0" passes as harmless, while "error 05",
// "error=0.5" and "errors=0" do not.
TEST(ErrorLogLineFilter, CountsOfZeroDoNotMarkOtherOccurrencesDo) {
    // With 155 letters in front, "error" ends at character 160 and is missed; with 154 it ends at
    // 159 and is found.
    const std::string longPrefix(155, 'a');
    struct Case {
        std::string text;
        bool problem;
    } cases[] = {
        {"fatal exception", true},
        {"[blackbox] fatal exception", false},
        {"[blackbox]error", false},
        {"exception 0xC0000005", false},
        {"Error: 0", false},
        {"fail = 0", false},
        {"missing=0, fatal:0", false},
        {"error=0.5", true},
        {"error 05", true},
        {"error=1", true},
        {"the last word is error", true},
        {"errors=0", true},
        {"0 errors", true},
        {"FATAL", true},
        {"Exception", true},
        {longPrefix + "error", false},       // the word ends beyond the 159th character
        {longPrefix.substr(0, 154) + "error", true},
        {"error:\t0", true},
        {"fail 0 and then failed", true},
        {"", false},
        {"all good", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isErrorLogLine(c.text.c_str()), c.problem) << '"' << c.text << '"';
}

TEST(ErrorLogLineFilter, AConfiguredWordListReplacesTheBuiltInWords) {
    // The null entry ends the list.
    const char* const words[] = {"Panic", nullptr};
    EXPECT_TRUE(black_box::isErrorLogLineWith("kernel PANIC now", words));
    EXPECT_FALSE(black_box::isErrorLogLineWith("panic: 0", words));
    EXPECT_FALSE(black_box::isErrorLogLineWith("fatal error", words));
}
