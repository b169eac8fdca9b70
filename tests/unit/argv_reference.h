// A command-line parser written from the documented CommandLineToArgvW rules,
// and the awkward arguments that the quoting must carry through it. The
// native build checks the quoting against this parser; the Windows build
// checks the parser's examples and the quoting against the real function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits a command line as CommandLineToArgvW does (UTF-8 in and out).
std::vector<std::string> referenceArgv(std::string_view commandLine);

// Arguments that need quoting or escaping, and some that must not get it.
const std::vector<std::string>& awkwardArguments();

// Program paths as a command line's first element.
const std::vector<std::string>& programPaths();

// Command lines with the argument vector that the documentation gives for them.
struct documentedSplit {
    std::string commandLine;
    std::vector<std::string> argv;
};
const std::vector<documentedSplit>& documentedSplits();
