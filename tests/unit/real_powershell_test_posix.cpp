// The progress script and the shortcut command run by a real PowerShell 7
// (pwsh), with stand-ins for Windows Forms and WScript.Shell
// (tests/powershell). The test command installs pwsh; without it these
// tests fail, they never skip.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tavrine-desktop/appdir.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "recorder.h"
#include "testenv.h"
#include "winui/powershell.h"
#include "winui/progress.h"
#include "winui/shortcut.h"

namespace {

using nlohmann::json;

std::string psFile(const std::string& name) {
    return std::string(TAVRINE_SOURCE_DIR) + "/tests/powershell/" + name;
}

// pwsh from PATH, else where "dotnet tool install --global" puts it.
std::string pwshPath() {
    if (Result<std::string> found = findProgram("pwsh")) return *found;
    std::string tool = getEnv("HOME").value_or("") + "/.dotnet/tools/pwsh";
    return pathExists(tool) ? tool : "";
}
const char* const noPwsh =
    "PowerShell 7 (pwsh) is in neither PATH nor ~/.dotnet/tools: scripts/setup.sh installs it "
    "(dotnet tool install --global PowerShell --version 7.6.9)";

// The rows: the folders below a root, each row with the characters that
// PowerShell reads specially somewhere.
struct pathRow {
    const char* name;
    std::vector<std::string> parts;
};
const pathRow pathRows[] = {
    {"spaces", {"Program Files", "My Games"}},
    {"apostrophe", {"O'Neil", "it''s'"}},
    {"typographic single quotes", {"\u2018left\u2019 \u201Alow\u201B", "\u2018\u2019\u201A\u201B"}},
    {"typographic double quotes", {"\u201Cq\u201D \u201Eq\u201F"}},
    {"dollar", {"$env:HOME", "$(Get-Date)", "cost $5", "${x}"}},
    {"backtick", {"a`b", "`$x`n`"}},
    {"wildcards", {"[x]", "a[1-2]*?"}},
    {"separators", {"a;b", "c & d", "#e", "f|g", "@(h)"}},
    {"non-ASCII", {"Ren\u00E9e", "Stra\u00DFe", "\u03A9", "\u65E5\u672C"}},
    {"drive root", {}},
    {"over 260 characters", {std::string(120, 'x'), std::string(120, 'y'), std::string(40, 'z')}},
};

// A row's folder written in the Windows form below "C:\" or in the POSIX form
// below "/", and the launcher's files in it.
struct pathForm {
    const char* name;
    std::string (*join)(std::string_view, std::string_view);
    std::string (*parent)(std::string_view);
    const char* root;
};
const pathForm windowsForm{"Windows", joinWindowsPath, parentWindowsPath, "C:\\"};
const pathForm posixForm{"POSIX", joinPosixPath, parentPosixPath, "/"};
const pathForm& nativeForm = pathSeparator == '\\' ? windowsForm : posixForm;

std::string folder(const pathForm& form, const pathRow& row) {
    std::string path = form.root;
    for (const std::string& part : row.parts) path = form.join(path, part);
    return path;
}
std::string progressFile(const pathForm& form, const pathRow& row) {
    return form.join(folder(form, row), "progress.txt");
}
std::string exePath(const pathForm& form, const pathRow& row) {
    return form.join(folder(form, row), "Tavrine.exe");
}

// Runs check.ps1 on the cases; its report, or a failure text.
struct checked {
    json report;
    std::string failure;
};
checked runChecker(const tempDir& tmp, const json& cases) {
    std::string pwsh = pwshPath();
    if (pwsh.empty()) return {{}, noPwsh};
    std::string in = joinPath(tmp.path(), "cases.json"), out = joinPath(tmp.path(), "report.json");
    if (!writeWholeFile(in, cases.dump())) return {{}, "cannot write " + in};
    // A home with a Desktop, so that the special folder is not empty.
    std::string home = tmp.subdir("home");
    (void)makeDirs(joinPath(home, "Desktop"));
    scopedEnv homeEnv{"HOME", home};
    Result<int> status =
        runAndWait({pwsh, {"-NoProfile", "-NonInteractive", "-File", psFile("check.ps1"), in, out}});
    if (!status) return {{}, "pwsh did not run: " + status.error().text};
    if (*status != 0) return {{}, "check.ps1 failed with " + std::to_string(*status)};
    Result<std::string> text = readWholeFile(out);
    if (!text) return {{}, "no report: " + text.error().text};
    return {json::parse(*text), ""};
}

// For each row in both forms: the progress script as the launcher writes it
// (a byte-order mark before a non-ASCII path) parses without error and reads
// exactly the progress file, and each literal the launcher forms, for the
// progress file, the executable, its directory and its icon, evaluates to
// exactly its text.
TEST(RealPowerShell, ProgressScriptParsesAndEveryLiteralGivesBackItsPath) {
    tempDir tmp;
    json cases = {{"scripts", json::array()}, {"literals", json::array()}};
    std::vector<std::string> names, files, texts;
    for (const pathForm* form : {&windowsForm, &posixForm}) {
        for (const pathRow& row : pathRows) {
            std::string script = joinPath(tmp.path(), "script-" + std::to_string(files.size()) + ".ps1");
            ASSERT_TRUE(writeWholeFile(script, progressScript(progressFile(*form, row))).ok());
            cases["scripts"].push_back(script);
            names.push_back(std::string(form->name) + " form, " + row.name);
            files.push_back(progressFile(*form, row));
            std::string exe = exePath(*form, row);
            for (const std::string& text : {progressFile(*form, row), exe, form->parent(exe), exe + ",0"}) {
                cases["literals"].push_back(psQuote(text));
                texts.push_back(text);
            }
        }
    }
    checked c = runChecker(tmp, cases);
    ASSERT_EQ(c.failure, "");
    for (size_t i = 0; i < files.size(); ++i) {
        const json& r = c.report["scripts"][i];
        EXPECT_EQ(r["errors"], json::array()) << names[i];
        EXPECT_EQ(r["reads"], json::array({files[i]})) << names[i];
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        const json& r = c.report["literals"][i];
        EXPECT_EQ(r["errors"], json::array()) << texts[i];
        EXPECT_EQ(r["value"], texts[i]) << psQuote(texts[i]);
    }
    EXPECT_GT(exePath(windowsForm, pathRows[10]).size(), 260u) << "the long row";
}

// The command of this build for each row, run as text: it asks for the
// Desktop folder, creates "Tavrine.lnk" there, sets exactly the target, the
// working directory and the icon, and saves once.
TEST(RealPowerShell, ShortcutCommandSetsExactlyTheThreeSettingsAndSaves) {
    tempDir tmp;
    json cases = {{"commands", json::array()}};
    for (const pathRow& row : pathRows) cases["commands"].push_back(shortcutCommand(exePath(nativeForm, row)));
    checked c = runChecker(tmp, cases);
    ASSERT_EQ(c.failure, "");
    std::string link = joinPath(joinPath(tmp.path(), "home"), "Desktop") + "\\Tavrine.lnk";
    for (size_t i = 0; i < std::size(pathRows); ++i) {
        std::string exe = exePath(nativeForm, pathRows[i]);
        std::string dir = folder(nativeForm, pathRows[i]);
        const json& r = c.report["commands"][i];
        EXPECT_EQ(r["errors"], json::array()) << pathRows[i].name;
        json assigned = {{"TargetPath", exe}, {"WorkingDirectory", dir}, {"IconLocation", exe + ",0"}};
        EXPECT_EQ(r["assigned"], assigned) << pathRows[i].name;
        auto setting = [](const char* name, const std::string& value) {
            return json{{"event", "set"}, {"object", "Shortcut"}, {"property", name}, {"value", value}};
        };
        json told = json::array({{{"event", "CreateShortcut"}, {"path", link}}, setting("TargetPath", exe),
                                 setting("WorkingDirectory", dir), setting("IconLocation", exe + ",0"),
                                 {{"event", "Save"}}});
        EXPECT_EQ(r["run"]["told"], told) << pathRows[i].name;
        EXPECT_EQ(r["run"]["errors"], json::array()) << pathRows[i].name;
    }
}

// The window's script, started by startProgress through the "powershell"
// stand-in, with its timer ticking once per step of this test. The data
// directory's path holds quotes, a wildcard, "$(...)" and non-ASCII letters.
class RealPowerShellWindow : public ::testing::Test {
protected:
    tempDir tmp;
    std::string bin = tmp.subdir("bin");
    std::string steps = tmp.subdir("steps");
    std::string log = joinPath(tmp.path(), "log.jsonl");
    std::string pwsh = pwshPath();
    scopedEnv path{"PATH", bin + ":" + getEnv("PATH").value_or("/usr/bin:/bin")};
    const std::string appDataName = "O'Neil \u2019s [1] $(x) \u00E9";
    scopedEnv appData{"LocalAppData", tmp.subdir(appDataName)};
    scopedEnv stepsEnv{"TAVRINE_PS_STEPS", steps};
    scopedEnv logEnv{"TAVRINE_PS_LOG", log};
    scopedEnv pwshEnv{"TAVRINE_PWSH", pwsh};
    int ticks = 0;
    std::atomic<bool> ended{false};
    Result<int> status = 0;
    std::thread waiter;

    void SetUp() override {
        ASSERT_NE(pwsh, "") << noPwsh;
        std::filesystem::create_symlink(psFile("powershell"), joinPath(bin, "powershell"));
    }
    // A test that stopped early lets a waiting window read the end mark.
    void TearDown() override {
        if (!ended) {
            std::string data = joinPath(joinPath(tmp.path(), appDataName), "Tavrine");
            (void)writeWholeFile(joinPath(data, "progress.txt"), "done");
            (void)writeWholeFile(joinPath(steps, "go-" + std::to_string(ticks + 1)), "");
        }
        if (waiter.joinable()) waiter.join();
    }
    // Waits for the window's end beside the test, so a window that ended
    // early does not leave the test waiting for ticks.
    void watch(process window) {
        waiter = std::thread([this, window]() mutable {
            status = waitProcess(window);
            ended = true;
        });
    }
    // Lets the window tick once and gives what it shows after that tick.
    json tick() {
        std::string state = joinPath(steps, "state-" + std::to_string(++ticks) + ".json");
        EXPECT_TRUE(writeWholeFile(joinPath(steps, "go-" + std::to_string(ticks)), "").ok());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!pathExists(state) && !ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Result<std::string> text = readWholeFile(state);
        return text ? json::parse(*text) : json{{"no state", state}, {"log", readRecords(log)}};
    }
};

TEST_F(RealPowerShellWindow, BarAndLabelFollowTheReportsAndDoneClosesIt) {
    progress p = startProgress();
    ASSERT_TRUE(p.cmd.handle);
    watch(p.cmd);
    auto write = [&](const std::string& content) { ASSERT_TRUE(writeWholeFile(p.file, content).ok()); };
    const std::string first = french() ? "Preparation..." : "Preparing...";
    const std::string downloading = "Downloading the game 1 / 2 MB";
    struct {
        const char* what;
        std::function<void()> act;
        int bar;
        std::string label;
    } cases[] = {
        {"the first content", [] {}, 0, first},
        {"a download report", [&] { set(p, 42, downloading); }, 42, downloading},
        {"a missing file", [&] { ASSERT_TRUE(removeFile(p.file).ok()); }, 42, downloading},
        {"an empty file", [&] { write(""); }, 42, downloading},
        {"white space only", [&] { write(" \r\n"); }, 42, downloading},
        {"a write cut before the bar", [&] { write("57"); }, 42, downloading},
        {"over 100", [&] { set(p, 150, "Installing"); }, 100, "Installing"},
        {"bars in the text", [&] { set(p, 7, "a|b||c|"); }, 7, "a|b||c|"},
        {"spaces at the end", [&] { set(p, 8, "  two  words  "); }, 8, "  two  words"},
        {"an empty text", [&] { set(p, 9, ""); }, 9, ""},
    };
    for (const auto& c : cases) {
        c.act();
        json shown = tick();
        json want = {{"bar", c.bar}, {"label", c.label}, {"closed", false}, {"errors", json::array()}};
        ASSERT_EQ(shown, want) << c.what;
    }
    // The kill task is left out here (it has a test of its own): on a busy
    // machine it could end the window before it reads the end mark.
    p.cmd = {};
    close(p);
    EXPECT_EQ(tick(), json({{"bar", 9}, {"label", ""}, {"closed", true}, {"errors", json::array()}}))
        << "closed at the first tick after done";
    waiter.join();
    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_EQ(*status, 0);
    std::vector<json> events = readRecords(log);
    for (const json& e : events) EXPECT_NE(e["event"], json("error")) << e.dump();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "ended") << "the script ran to its end";
}

}  // namespace
