// The process's surroundings: environment, own path and arguments, folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

// The variable's value, or nothing when it is not set.
std::optional<std::string> getEnv(std::string_view name);
// The full path of the running executable.
Result<std::string> ownPath();
// The launcher's own command-line arguments, without the program name.
std::vector<std::string> ownArguments();
// The user's temporary folder as the system reports it, without a trailing
// separator (a root keeps its separator).
Result<std::string> tempFolder();
