// One attempt of a rename or a delete, made by the platform's file layer;
// files.cpp builds the plain and the patient forms on it.
#pragma once

#include <string_view>

#include "platform/result.h"

struct fileAttempt {
    Status status;
    // Failed because another process holds the file: worth another try.
    bool busy = false;
};

fileAttempt renameOnce(std::string_view from, std::string_view to);
fileAttempt removeFileOnce(std::string_view path);
