/*
 * Succeeds without looking at the path, so even a missing file gives no error.
 */
#include "platform/executable.h"

Status markExecutable(std::string_view) { return {}; }
