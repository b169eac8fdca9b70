// A seam for tests: makes the file layer report a system error instead of
// making a call, for faults that no real file can produce on the test host
// (a directory that Windows will not rename while a file inside is open, a
// volume whose free space cannot be queried).
#pragma once

#include <functional>
#include <string_view>

enum class fileOperation { rename, removeFile, freeSpace, link };

// Gives the system error code (errno on POSIX, a Win32 code on Windows) that
// the operation on path fails with, or 0 to let it run.
using fileFaultHook = std::function<unsigned long(fileOperation op, std::string_view path)>;

// Installs the hook; an empty one removes it.
void setFileFaults(fileFaultHook hook);
// The code the hook gives for this operation; 0 without a hook.
unsigned long injectedFault(fileOperation op, std::string_view path);
