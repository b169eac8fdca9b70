/*
 * Checks that a command line built by windowsCommandLine splits back into the program and
 * arguments it was made from. One test pins the exact quoted text and another holds referenceArgv
 * to the documentedSplits table, which the round trip needs because it uses that parser as its
 * judge.
 */
#include <gtest/gtest.h>

#include "argv_reference.h"
#include "platform/process.h"

namespace {

std::vector<std::string> withProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

TEST(Cmdline, QuotesOnlyWhatNeedsIt) {
    struct {
        std::string arg, quoted;
    } cases[] = {
        {"plain", "plain"},
        {"C:\\dir\\file", "C:\\dir\\file"},
        {"trailing\\", "trailing\\"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"a\nb", "\"a\nb\""},
        {"a\vb", "\"a\vb\""},
        {"\"", "\"\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a b\\", "\"a b\\\\\""},
        {"a\\b c", "\"a\\b c\""},
        {"日本", "日本"},
    };
    // A backslash is doubled only where a quote follows it: the one ending "a b\" becomes two
    // before the closing quote, while the one inside "a\b c" stays single.
    for (const auto& c : cases) EXPECT_EQ(quoteWindowsArgument(c.arg), c.quoted) << c.arg;
}

// The reference parser must agree with the documentation before it can
// judge the quoting.
TEST(Cmdline, ReferenceParserFollowsTheDocumentedRules) {
    for (const documentedSplit& c : documentedSplits())
        EXPECT_EQ(referenceArgv(c.commandLine), c.argv) << c.commandLine;
}

TEST(Cmdline, EveryArgumentComesBackUnchanged) {
    for (const std::string& program : programPaths()) {
        for (const std::string& arg : awkwardArguments())
            EXPECT_EQ(referenceArgv(windowsCommandLine(program, {arg})), withProgram(program, {arg})) << arg;
        // All arguments on one line show whether one of them runs into its neighbour, which the
        // single-argument pass cannot.
        EXPECT_EQ(referenceArgv(windowsCommandLine(program, awkwardArguments())),
                  withProgram(program, awkwardArguments()));
        // With no arguments the line must still split into exactly the program.
        EXPECT_EQ(referenceArgv(windowsCommandLine(program, {})), withProgram(program, {}));
    }
}

TEST(Cmdline, ElementsAreJoinedBySingleSpaces) {
    EXPECT_EQ(windowsCommandLine("C:\\g\\game.exe", {"--windowed", "--path", "C:\\g\\my project", "--"}),
              "\"C:\\g\\game.exe\" --windowed --path \"C:\\g\\my project\" --");
}

}  // namespace
