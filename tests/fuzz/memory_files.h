// The fuzzer's stand-in for the files facility: paths are ignored and every
// open file reads the bytes set here.
#pragma once

#include <string_view>

void setFuzzInput(std::string_view data);
