/*
 * Turns errno values into an Error holding the C library's text.
 */
#include <cerrno>
#include <cstring>

#include "platform/syserror.h"

Error systemError(unsigned long code) { return Error{std::strerror(static_cast<int>(code))}; }

Error lastSystemError() { return systemError(static_cast<unsigned long>(errno)); }
