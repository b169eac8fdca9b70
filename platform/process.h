// Starting programs. Windows command lines are quoted so that
// CommandLineToArgvW gives every argument back unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

struct processOptions {
    // A path, or a bare name searched in PATH (with PATHEXT on Windows),
    // never in the current directory.
    std::string program{};
    std::vector<std::string> args{};  // after the program
    std::string workDir{};            // empty: the launcher's own
    bool noWindow = false;            // CREATE_NO_WINDOW
    bool hideWindow = false;          // STARTF_USESHOWWINDOW with SW_HIDE
};

struct processHandle;  // platform-specific
struct processCloser {
    void operator()(processHandle* p) const;
};
// A started process; the handle may be shared (the progress window's kill task).
struct process {
    std::shared_ptr<processHandle> handle;
};

// Starts the program with the inherited environment and the standard handles
// on the null device, and does not wait.
Result<process> startProcess(const processOptions& options);
// Starts the program and waits for its exit status, with no time limit.
Result<int> runAndWait(const processOptions& options);
Result<int> waitProcess(process& p);
Status terminateProcess(process& p);

// The Windows command line: the program path and each argument quoted for
// CommandLineToArgvW. Pure, so both builds test it.
std::string quoteWindowsArgument(std::string_view arg);
std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args);

// Resolves a bare program name in PATH (and PATHEXT on Windows); a name with
// a separator is returned unchanged.
Result<std::string> findProgram(std::string_view name);
