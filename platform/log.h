// The run log that support asks for: one event a line, appended by every run
// (and by several launchers at once, each line in one write), never in the
// way of the run: when the file cannot be written, lines go nowhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The size past which a run starts a fresh log, keeping the previous one
// as path + ".1" (so the log never holds much more than twice this).
constexpr long long logRotationBytes = 1 << 20;

// Opens the log at path for appending, after moving a log past the rotation
// size aside. Every occurrence of a secret in a line is written as "***".
void openLog(const std::string& path, std::vector<std::string> secrets);
// Appends "<local time> [<process id>] <text>"; from any thread.
void logLine(std::string_view text);
// Ends logging (the file is closed).
void closeLog();
