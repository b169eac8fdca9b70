// Marking a file as a program that may be started.
#pragma once

#include <string_view>

#include "platform/result.h"

// On POSIX, gives execute permission to whoever may read the file; files are
// created without it. On Windows the name alone makes a program: nothing to do.
Status markExecutable(std::string_view path);
