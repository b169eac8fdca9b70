/*
 * Changes the process's environment or current directory in constructors and puts the old state
 * back in destructors, so guards on the same state must end in reverse order. The old state is
 * read in the initializer list, before the body overwrites it.
 */
#include "testenv.h"

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"

scopedEnv::scopedEnv(const std::string& name, const std::optional<std::string>& value)
    : name_(name), previous_(getEnv(name)) {
    setEnvironmentVariable(name, value);
}

scopedEnv::~scopedEnv() { setEnvironmentVariable(name_, previous_); }

scopedCurrentDir::scopedCurrentDir(const std::string& dir) : previous_(currentDirectory()) { changeDirectory(dir); }

scopedCurrentDir::~scopedCurrentDir() { changeDirectory(previous_); }

void copyProgram(const std::string& from, const std::string& to) {
    Result<std::string> bytes = readWholeFile(from);
    // ASSERT_TRUE returns from this function alone: the caller carries on after a failed copy.
    ASSERT_TRUE(bytes.ok()) << from << ": " << bytes.error().text;
    Status written = writeWholeFile(to, *bytes);
    ASSERT_TRUE(written.ok()) << to << ": " << written.error().text;
    makeExecutable(to);
}
