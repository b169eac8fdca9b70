// The desktop shortcut, made once per user.
#pragma once

#include <string>
#include <string_view>

#include "platform/process.h"

// Writes "Tavrine.lnk" on the desktop through PowerShell while the shortcut
// marker is missing, and the marker after PowerShell succeeds. Silent.
void desktopShortcut();

// The parts behind desktopShortcut, for a given executable path.
// The one-line PowerShell command that writes the shortcut to exePath, with
// the path's directory as working directory and its first icon.
std::string shortcutCommand(std::string_view exePath);
// PowerShell, found in PATH, running that command without a window, in the
// launcher's own working directory.
processOptions shortcutProcess(std::string_view exePath);
// Runs that command, waits, and writes the marker when PowerShell exits with 0.
void writeShortcut(const std::string& exePath);
