#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "cmd/tavrine-desktop/appdir.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "recorder.h"
#include "testenv.h"
#include "winui/progress.h"

namespace {

// The whole script for one plain path, as PowerShell is to read it.
const std::string plainPath = "C:\\Users\\ann\\AppData\\Local\\Tavrine\\progress.txt";
const std::string plainScript =
    R"(Add-Type -AssemblyName System.Windows.Forms, System.Drawing
$form = New-Object System.Windows.Forms.Form; $form.Text = 'Tavrine'; $form.FormBorderStyle = 'FixedDialog'; $form.ControlBox = $false; $form.Width = 460; $form.Height = 150; $form.StartPosition = 'CenterScreen'; $form.TopMost = $true; $form.BackColor = [System.Drawing.Color]::FromArgb(20, 22, 15)
$label = New-Object System.Windows.Forms.Label; $label.ForeColor = [System.Drawing.Color]::FromArgb(236, 230, 207); $label.Font = New-Object System.Drawing.Font('Segoe UI', 11); $label.Left = 20; $label.Top = 18; $label.Width = 410; $label.Height = 30
$form.Controls.Add($label)
$bar = New-Object System.Windows.Forms.ProgressBar; $bar.Left = 20; $bar.Top = 62; $bar.Width = 410; $bar.Height = 24; $bar.Maximum = 100
$form.Controls.Add($bar)
$timer = New-Object System.Windows.Forms.Timer; $timer.Interval = 200
$timer.add_Tick({ $text = (Get-Content -LiteralPath 'C:\Users\ann\AppData\Local\Tavrine\progress.txt' -ErrorAction SilentlyContinue) -join "`n"; if (-not $text) { return }; $text = $text.Trim(); if ($text -eq 'done') { $form.Close(); return }; $parts = $text -split '\|', 2; if ($parts.Count -lt 2) { return }; $bar.Value = [Math]::Min(100, [long]$parts[0]); $label.Text = $parts[1] })
$timer.Start(); [void]$form.ShowDialog())";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(ProgressScript, PlainPathGivesTheNineLinesUnmarked) {
    EXPECT_EQ(progressScript(plainPath), plainScript);
    EXPECT_EQ(std::count(plainScript.begin(), plainScript.end(), '\n'), 8);
}

// The path sits in the one literal with its quotes doubled; a non-ASCII byte
// anywhere brings the UTF-8 byte-order mark that Windows PowerShell needs to
// read the script as UTF-8 rather than in the ANSI code page.
TEST(ProgressScript, QuotedPathAndByteOrderMark) {
    struct {
        std::string path, literal;
        bool marked;
    } cases[] = {
        {"C:\\Users\\O'Neil\\p.txt", "'C:\\Users\\O''Neil\\p.txt'", false},
        {"C:\\Users\\O\u2019Neil\\p.txt", "'C:\\Users\\O\u2019\u2019Neil\\p.txt'", true},
        {"C:\\Users\\Ren\u00E9e\\p.txt", "'C:\\Users\\Ren\u00E9e\\p.txt'", true},
        {"/home/ann/.local/Tavrine/progress.txt", "'/home/ann/.local/Tavrine/progress.txt'", false},
    };
    for (const auto& c : cases) {
        std::string expected = replaced(plainScript, "'" + plainPath + "'", c.literal);
        if (c.marked) expected.insert(0, "\xEF\xBB\xBF");
        EXPECT_EQ(progressScript(c.path), expected) << c.path;
    }
}

// A fresh data directory under LocalAppData, and PATH holding only bin, where
// a test may put a recorder named "powershell".
class ProgressTest : public ::testing::Test {
protected:
    tempDir tmp;
    std::string bin = tmp.subdir("bin");
    std::string records = joinPath(tmp.path(), "records.jsonl");
    scopedEnv path{"PATH", bin};
    scopedEnv appData{"LocalAppData", tmp.subdir("appdata")};
    scopedEnv record{"TAVRINE_RECORD", records};
    scopedEnv sleep{"TAVRINE_RECORD_SLEEP_MS", std::nullopt};
    std::string data = joinPath(joinPath(tmp.path(), "appdata"), "Tavrine");

    void installPowerShell() { copyProgram(recorderPath(), joinPath(bin, programFile("powershell"))); }
    static std::string content(const std::string& file) {
        Result<std::string> text = readWholeFile(file);
        return text ? *text : "<unreadable: " + text.error().text + ">";
    }
    static std::string firstContent() { return french() ? "0|Preparation..." : "0|Preparing..."; }
};

TEST_F(ProgressTest, WithoutPowerShellTheFileProtocolStillRuns) {
    progress p = startProgress();
    EXPECT_EQ(p.file, joinPath(data, "progress.txt"));
    EXPECT_EQ(p.script, joinPath(data, "progress.ps1"));
    EXPECT_FALSE(p.cmd.handle) << "no window process, so no kill task";
    EXPECT_EQ(content(p.file), firstContent());
    EXPECT_EQ(content(p.script), progressScript(p.file));

    struct {
        int64_t percent;
        std::string text, file;
    } reports[] = {
        {150, "Downloading the game 1 / 2 MB", "150|Downloading the game 1 / 2 MB"},
        {5, "a|b|c", "5|a|b|c"},
        {0, "", "0|"},
        {7, "spaces kept  ", "7|spaces kept  "},
        {int64_t{1} << 40, "x", "1099511627776|x"},
    };
    for (const auto& r : reports) {
        set(p, r.percent, r.text);
        EXPECT_EQ(content(p.file), r.file);
    }
    close(p);
    EXPECT_EQ(content(p.file), "done");

    progress again = startProgress();
    EXPECT_EQ(content(again.file), firstContent()) << "the next start writes over the end mark";
    close(again);
}

// The POSIX build takes the locale from LC_ALL. Under Wine it is the Linux
// side's at the start of the process, so the test command runs the tests
// that depend on the language a second time under a French LC_ALL, and the
// test above checks the first content against it.
TEST_F(ProgressTest, FirstContentFollowsLcAll) {
    if (pathSeparator == '\\') GTEST_SKIP() << "the locale is fixed for the whole run";
    struct {
        const char* locale;
        std::string first;
    } cases[] = {{"fr_FR.UTF-8", "0|Preparation..."}, {"en_US.UTF-8", "0|Preparing..."}, {"C", "0|Preparing..."}};
    for (const auto& c : cases) {
        scopedEnv lcAll{"LC_ALL", c.locale};
        startProgress();
        EXPECT_EQ(content(joinPath(data, "progress.txt")), c.first) << c.locale;
    }
}

TEST_F(ProgressTest, PowerShellRunsTheScriptFromPath) {
    installPowerShell();
    progress p = startProgress();
    ASSERT_TRUE(p.cmd.handle) << "the recorder in PATH started";
    Result<int> status = waitProcess(p.cmd);
    ASSERT_TRUE(status.ok()) << status.error().text;
    std::vector<nlohmann::json> runs = readRecords(records);
    ASSERT_EQ(runs.size(), 1u);
    std::vector<std::string> argv = runs[0]["argv"];
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv[0], joinPath(bin, programFile("powershell")));
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                        "-WindowStyle", "Hidden", "-File", joinPath(data, "progress.ps1")}));
    if (pathSeparator == '\\') {
        EXPECT_EQ(runs[0]["startupFlags"].get<unsigned>() & 1u, 0u) << "no STARTF_USESHOWWINDOW";
        EXPECT_EQ(runs[0]["console"], false) << "CREATE_NO_WINDOW";
    }
    close(p);
}

// A window that never reads the end mark is terminated 1.5 s after close.
TEST_F(ProgressTest, KillTaskEndsAWindowThatStaysOpen) {
    installPowerShell();
    scopedEnv longSleep{"TAVRINE_RECORD_SLEEP_MS", "60000"};
    progress p = startProgress();
    ASSERT_TRUE(p.cmd.handle);
    process window = p.cmd;
    auto closedAt = monoNow();
    close(p);
    p = progress{};  // the task holds its own reference
    Result<int> status = waitProcess(window);
    auto waited = monoNow() - closedAt;
    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_GE(waited, std::chrono::milliseconds(1400)) << "not before 1.5 s";
    EXPECT_LT(waited, std::chrono::seconds(30)) << "ended long before its 60 s sleep";
}

}  // namespace
