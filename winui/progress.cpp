#include "winui/progress.h"

#include <chrono>
#include <thread>

#include "cmd/tavrine-desktop/appdir.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "winui/powershell.h"

namespace {

// Written for Windows PowerShell 2.0 and later: no -Raw, no -Property.
// System.Drawing is loaded beside Windows Forms because the colours and the
// font are its types.
constexpr std::string_view scriptTemplate =
    "Add-Type -AssemblyName System.Windows.Forms, System.Drawing\n"
    "$form = New-Object System.Windows.Forms.Form; $form.Text = 'Tavrine'; "
    "$form.FormBorderStyle = 'FixedDialog'; $form.ControlBox = $false; $form.Width = 460; "
    "$form.Height = 150; $form.StartPosition = 'CenterScreen'; $form.TopMost = $true; "
    "$form.BackColor = [System.Drawing.Color]::FromArgb(20, 22, 15)\n"
    "$label = New-Object System.Windows.Forms.Label; "
    "$label.ForeColor = [System.Drawing.Color]::FromArgb(236, 230, 207); "
    "$label.Font = New-Object System.Drawing.Font('Segoe UI', 11); "
    "$label.Left = 20; $label.Top = 18; $label.Width = 410; $label.Height = 30\n"
    "$form.Controls.Add($label)\n"
    "$bar = New-Object System.Windows.Forms.ProgressBar; "
    "$bar.Left = 20; $bar.Top = 62; $bar.Width = 410; $bar.Height = 24; $bar.Maximum = 100\n"
    "$form.Controls.Add($bar)\n"
    "$timer = New-Object System.Windows.Forms.Timer; $timer.Interval = 200\n"
    "$timer.add_Tick({ $text = (Get-Content -LiteralPath $args0 -ErrorAction SilentlyContinue) -join \"`n\"; "
    "if (-not $text) { return }; $text = $text.Trim(); "
    "if ($text -eq 'done') { $form.Close(); return }; "
    "$parts = $text -split '\\|', 2; if ($parts.Count -lt 2) { return }; "
    "$bar.Value = [Math]::Min(100, [long]$parts[0]); $label.Text = $parts[1] })\n"
    "$timer.Start(); [void]$form.ShowDialog()";

constexpr std::string_view fileToken = "$args0";
constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";

bool hasNonAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

std::string firstContent() { return french() ? "0|Preparation..." : "0|Preparing..."; }

processOptions windowCommand(const std::string& script) {
    processOptions o;
    o.program = "powershell";
    o.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-File",
              script};
    o.noWindow = true;
    return o;
}

// The window normally closes itself at the next tick; this ends it when it
// does not. Nothing joins the task: if the launcher ends first, so does it.
void startKillTask(process window) {
    std::thread([window]() mutable {
        sleepFor(std::chrono::milliseconds(1500));
        (void)terminateProcess(window);
    }).detach();
}

}  // namespace

std::string progressScript(std::string_view progressFile) {
    std::string quoted = psQuote(progressFile);
    std::string script(scriptTemplate);
    for (size_t at = script.find(fileToken); at != std::string::npos; at = script.find(fileToken, at)) {
        script.replace(at, fileToken.size(), quoted);
        at += quoted.size();
    }
    // Windows PowerShell reads a script without a byte-order mark in the ANSI
    // code page; only a non-ASCII path needs the mark to arrive intact.
    if (hasNonAscii(script)) script.insert(0, utf8Bom);
    return script;
}

progress startProgress() {
    progress p;
    p.file = joinPath(appDir(), "progress.txt");
    (void)writeWholeFile(p.file, firstContent());
    p.script = joinPath(appDir(), "progress.ps1");
    (void)writeWholeFile(p.script, progressScript(p.file));
    auto started = startProcess(windowCommand(p.script));
    logLine(started ? std::string("progress window: PowerShell started")
                    : "progress window: PowerShell could not start, " + started.error().text);
    if (started) p.cmd = std::move(*started);
    return p;
}

void set(progress& p, int64_t percent, const std::string& text) {
    std::string content = std::to_string(percent) + "|" + text;
    if (content == p.shown) return;
    if (writeWholeFile(p.file, content)) p.shown = std::move(content);
}

void close(progress& p) {
    (void)writeWholeFile(p.file, "done");
    if (p.cmd.handle) startKillTask(p.cmd);
}
