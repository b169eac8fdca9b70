// The desktop shortcut, made once per user.
#pragma once

// Writes "Tavrine.lnk" on the desktop through PowerShell while the shortcut
// marker is missing, and the marker after PowerShell succeeds. Silent.
void desktopShortcut();
