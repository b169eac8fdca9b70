#include "winui/shortcut.h"

#include "cmd/tavrine-desktop/appdir.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "winui/powershell.h"

namespace {

std::string markerPath() { return joinPath(appDir(), "shortcut-done"); }

}  // namespace

std::string shortcutCommand(std::string_view exePath) {
    std::string exe(exePath);
    return "$d=[Environment]::GetFolderPath('Desktop');"
           "$s=(New-Object -ComObject WScript.Shell).CreateShortcut($d+'\\Tavrine.lnk');"
           "$s.TargetPath=" + psQuote(exe) + ";"
           "$s.WorkingDirectory=" + psQuote(parentPath(exe)) + ";"
           "$s.IconLocation=" + psQuote(exe + ",0") + ";"
           "$s.Save()";
}

processOptions shortcutProcess(std::string_view exePath) {
    processOptions o;
    o.program = "powershell";
    o.args = {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", shortcutCommand(exePath)};
    o.noWindow = true;
    o.hideWindow = true;
    return o;
}

void writeShortcut(const std::string& exePath) {
    Result<int> status = runAndWait(shortcutProcess(exePath));
    logLine(status ? "shortcut: PowerShell ended with " + std::to_string(*status)
                   : "shortcut: PowerShell could not start, " + status.error().text);
    if (!status || *status != 0) return;  // the next run tries again
    (void)writeWholeFile(markerPath(), "1");
}

void desktopShortcut() {
    // Any entry under the marker's name counts, whatever its kind or content.
    if (pathExists(markerPath())) return;
    Result<std::string> exe = ownPath();
    if (!exe) return;
    writeShortcut(*exe);
}
