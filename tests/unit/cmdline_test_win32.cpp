// The quoting against the real CommandLineToArgvW.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "argv_reference.h"
#include "platform/process.h"
#include "platform/utf16.h"

namespace {

// Splits a UTF-8 command line with the system's own parser and returns the elements as UTF-8, so
// they compare directly with the tables.
std::vector<std::string> systemArgv(const std::string& commandLine) {
    std::u16string line = wstr(commandLine);
    int argc = 0;
    // The casts hold because wchar_t is 16 bits wide on Windows, like char16_t.
    wchar_t** argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &argc);
    std::vector<std::string> out;
    // A failed call returns null; the loop is then skipped and the empty result fails the
    // comparison.
    for (int i = 0; argv && i < argc; ++i) out.push_back(narrow(reinterpret_cast<const char16_t*>(argv[i])));
    // The pointer array and its strings are one allocation, so one LocalFree releases both.
    LocalFree(argv);
    return out;
}

TEST(CmdlineWin32, ReferenceParserAgreesWithTheSystem) {
    for (const documentedSplit& c : documentedSplits()) EXPECT_EQ(systemArgv(c.commandLine), c.argv) << c.commandLine;
}

TEST(CmdlineWin32, SystemParserGivesEveryArgumentBack) {
    for (const std::string& program : programPaths()) {
        std::vector<std::string> expected = awkwardArguments();
        expected.insert(expected.begin(), program);
        EXPECT_EQ(systemArgv(windowsCommandLine(program, awkwardArguments())), expected);
        for (const std::string& arg : awkwardArguments())
            EXPECT_EQ(systemArgv(windowsCommandLine(program, {arg})), (std::vector<std::string>{program, arg})) << arg;
    }
}

}  // namespace
