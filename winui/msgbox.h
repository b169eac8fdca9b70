// The system message box. On Windows, MessageBoxW of user32 resolved by name
// at its first call; on POSIX, a stand-in on the terminal for tests.
#pragma once

#include <string>

// Shows a modal box with no owner and gives what the system returns
// (IDRETRY 4, IDCANCEL 2, IDOK 1; 0 or -1 when no box could be shown).
int messageBox(const std::string& text, const std::string& caption, unsigned style);
