// The platform's own message for an operating-system error. Capture the code
// right at the failing call: any later call may overwrite errno or
// GetLastError().
#pragma once

#include "platform/result.h"

// The message for a code: errno on POSIX, a Win32 error code on Windows.
Error systemError(unsigned long code);
// The message for errno on POSIX, GetLastError() on Windows, read now.
Error lastSystemError();
