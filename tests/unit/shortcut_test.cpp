/*
 * Checks how the desktop shortcut is made: the PowerShell command text, the options the process
 * starts with, and the marker file that stops later runs. The first tests only compare values;
 * those on the Shortcut fixture really start a process, but a recorder copied under PowerShell's
 * name answers and writes down its arguments. Environment variables steer both sides: PATH decides
 * which program is found, LocalAppData where the marker goes, and TAVRINE_RECORD_EXIT the status
 * the recorder returns.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "recorder.h"
#include "winui/shortcut.h"

namespace {

const bool windows = pathSeparator == '\\';

// The command as PowerShell's documentation of the shortcut object reads,
// filled in the printf way from already quoted values.
std::string expectedCommand(const std::string& target, const std::string& dir) {
    const char* format =
        "$d=[Environment]::GetFolderPath('Desktop');$s=(New-Object -ComObject "
        "WScript.Shell).CreateShortcut($d+'\\Tavrine.lnk');$s.TargetPath='%s';$s.WorkingDirectory='%s';"
        "$s.IconLocation='%s,0';$s.Save()";
    // snprintf returns the length without the terminator, and resize cuts the buffer to it. The
    // whole command has to fit in 1,023 characters, so keep new test paths short.
    std::string out(1024, '\0');
    int n = std::snprintf(out.data(), out.size(), format, target.c_str(), dir.c_str(), target.c_str());
    out.resize(n);
    return out;
}

struct commandCase {
    std::string exe, target, dir;  // target and dir as they stand between the quotes
};

// Every quote PowerShell ends a single-quoted literal at ("'", U+2018..U+201B)
// is doubled, in all three places.
const commandCase windowsCases[] = {
    {"C:\\Games\\Tavrine\\Tavrine.exe", "C:\\Games\\Tavrine\\Tavrine.exe", "C:\\Games\\Tavrine"},
    {"C:\\Users\\O'Neil\\Tavrine.exe", "C:\\Users\\O''Neil\\Tavrine.exe", "C:\\Users\\O''Neil"},
    {"C:\\Users\\O’Neil\\‘a‚b‛\\Tavrine.exe", "C:\\Users\\O’’Neil\\‘‘a‚‚b‛‛\\Tavrine.exe",
     "C:\\Users\\O’’Neil\\‘‘a‚‚b‛‛"},
    {"C:\\it's\\''\\Tavrine.exe", "C:\\it''s\\''''\\Tavrine.exe", "C:\\it''s\\''''"},
    {"C:\\Tavrine.exe", "C:\\Tavrine.exe", "C:\\"},
    {"D:\\Spiele und ‚Mods‘\\Tavrine.exe", "D:\\Spiele und ‚‚Mods‘‘\\Tavrine.exe", "D:\\Spiele und ‚‚Mods‘‘"},
    {"\\\\server\\share\\Tavrine.exe", "\\\\server\\share\\Tavrine.exe", "\\\\server\\share\\"},
};
const commandCase posixCases[] = {
    {"/opt/games/Tavrine", "/opt/games/Tavrine", "/opt/games"},
    {"/home/o'neil/’s/Tavrine", "/home/o''neil/’’s/Tavrine", "/home/o''neil/’’s"},
    {"/Tavrine", "/Tavrine", "/"},
};

TEST(ShortcutCommand, QuotesEveryPathAndUsesItsDirectory) {
    // The two arrays differ in length; the auto parameter binds to either without losing its size,
    // which the range loop needs.
    auto check = [](const auto& cases) {
        for (const commandCase& c : cases)
            EXPECT_EQ(shortcutCommand(c.exe), expectedCommand(c.target, c.dir)) << c.exe;
    };
    if (windows)
        check(windowsCases);
    else
        check(posixCases);
}

// CREATE_NO_WINDOW leaves no trace a child can see under Wine, so the start
// request itself is checked too.
TEST(ShortcutCommand, StartsPowerShellHiddenWithoutAWindow) {
    // Only builds the options and starts nothing, so a Windows path works on every platform.
    processOptions o = shortcutProcess("C:\\Tavrine.exe");
    EXPECT_EQ(o.program, "powershell");
    EXPECT_TRUE(o.noWindow);
    EXPECT_TRUE(o.hideWindow);
    EXPECT_EQ(o.workDir, "") << "the launcher's own working directory";
}

// A recorder stands in for PowerShell, alone in PATH; the data directory is a
// fresh one under a temporary LocalAppData.
class Shortcut : public RecorderTest {
protected:
    // Members initialize in this order, after the base class that provides dir: bin must exist
    // before PATH points to it. exitStatus unsets the variable, so a value from the surrounding
    // environment cannot make the recorder fail.
    std::string bin = dir.subdir("bin");
    scopedEnv path{"PATH", bin};
    scopedEnv appData{"LocalAppData", dir.subdir("appdata")};
    scopedEnv exitStatus{"TAVRINE_RECORD_EXIT", std::nullopt};
    // Only the path is built here. The fixture creates neither the file nor its Tavrine directory,
    // so a test that plants a marker has to make the parent first.
    std::string marker = joinPath(joinPath(dir.path(), "appdata"), joinPath("Tavrine", "shortcut-done"));

    void SetUp() override { copyProgram(recorderPath(), joinPath(bin, programFile("powershell"))); }
    std::vector<nlohmann::json> starts() const { return readRecords(records()); }
};

TEST_F(Shortcut, RunsPowerShellHiddenOnceThenWritesTheMarker) {
    desktopShortcut();
    std::vector<nlohmann::json> runs = starts();
    ASSERT_EQ(runs.size(), 1u);
    Result<std::string> own = ownPath();
    ASSERT_TRUE(own.ok());
    std::vector<std::string> argv = runs[0]["argv"];
    ASSERT_EQ(argv.size(), 7u);
    // argv[0] is the program's own name and is left out. The command must arrive as one argument
    // despite its spaces and quotes, built from the path of the running test program.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command",
                                        shortcutCommand(*own)}));
    if (windows) {
        EXPECT_EQ(runs[0]["startupFlags"].get<int>() & 1, 1) << "STARTF_USESHOWWINDOW";
        EXPECT_EQ(runs[0]["showWindow"], 0) << "SW_HIDE";
        EXPECT_EQ(runs[0]["console"], false) << "CREATE_NO_WINDOW";
    }
    Result<std::string> content = readWholeFile(marker);
    ASSERT_TRUE(content.ok()) << content.error().text;
    EXPECT_EQ(*content, "1");

    desktopShortcut();
    EXPECT_EQ(starts().size(), 1u) << "the marker stops later runs";
}

// The path travels through the command line intact and lands doubled.
TEST_F(Shortcut, PathWithQuotesReachesPowerShellDoubled) {
    // The name has a plain quote, a typographic one and spaces, so it tests the quoting for
    // PowerShell and that of the command line together. Tavrine.exe is never created there; the
    // path is only text in the command.
    std::string games = dir.subdir("O'Neil ’s games");
    writeShortcut(joinPath(games, "Tavrine.exe"));
    std::vector<nlohmann::json> runs = starts();
    ASSERT_EQ(runs.size(), 1u);
    std::string command = runs[0]["argv"].back();
    // A string for comparison, not a directory on disk: the quotes are doubled in the command
    // alone.
    std::string quotedDir = joinPath(dir.path(), "O''Neil ’’s games");
    std::string quoted = joinPath(quotedDir, "Tavrine.exe");
    EXPECT_NE(command.find("$s.TargetPath='" + quoted + "';"), std::string::npos) << command;
    EXPECT_NE(command.find("$s.WorkingDirectory='" + quotedDir + "';"), std::string::npos) << command;
    EXPECT_NE(command.find("$s.IconLocation='" + quoted + ",0';"), std::string::npos) << command;
    EXPECT_TRUE(pathExists(marker));
}

TEST_F(Shortcut, AnyEntryAtTheMarkerCounts) {
    ASSERT_TRUE(makeDirs(parentPath(marker)).ok());
    // The content does not matter, not even "0" or nothing. The starts are checked once after the
    // directory case, which covers these three runs too, since records add up within a test.
    for (std::string content : {"", "0", "1"}) {
        ASSERT_TRUE(writeWholeFile(marker, content).ok());
        desktopShortcut();
        ASSERT_TRUE(removeFile(marker).ok());
    }
    ASSERT_TRUE(makeDirs(marker).ok());
    desktopShortcut();
    EXPECT_TRUE(starts().empty());
    EXPECT_TRUE(isDirectory(marker));
}

TEST_F(Shortcut, FailedPowerShellLeavesNoMarkerAndRunsAgain) {
    // Overrides the fixture's unset exitStatus until the test ends. The recorder runs but reports
    // failure, so no marker is written and the second call tries again.
    scopedEnv failing{"TAVRINE_RECORD_EXIT", "1"};
    desktopShortcut();
    EXPECT_FALSE(pathExists(marker));
    desktopShortcut();
    EXPECT_EQ(starts().size(), 2u);
    EXPECT_FALSE(pathExists(marker));
}

TEST_F(Shortcut, MissingPowerShellLeavesNoMarker) {
    // The recorder still lies in bin, but PATH no longer leads there, so the start itself fails,
    // unlike the failing exit status above.
    scopedEnv empty{"PATH", dir.subdir("empty")};
    desktopShortcut();
    EXPECT_FALSE(pathExists(marker));
    EXPECT_TRUE(starts().empty());
}

}  // namespace
