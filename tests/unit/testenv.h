// What tests need of their surroundings: environment variables set for one
// test, the current directory, throwaway directories, programs copied into
// place, an inheritable handle.
#pragma once

#include <optional>
#include <string>

#include "tests/unit/tempdir.h"

// Sets a variable of this process's environment (nothing: removes it) and
// restores the previous state when it goes out of scope. Started programs
// inherit it.
class scopedEnv {
public:
    scopedEnv(const std::string& name, const std::optional<std::string>& value);
    ~scopedEnv();
    scopedEnv(const scopedEnv&) = delete;
    scopedEnv& operator=(const scopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Makes dir the process's current directory until it goes out of scope.
class scopedCurrentDir {
public:
    explicit scopedCurrentDir(const std::string& dir);
    ~scopedCurrentDir();
    scopedCurrentDir(const scopedCurrentDir&) = delete;
    scopedCurrentDir& operator=(const scopedCurrentDir&) = delete;

private:
    std::string previous_;
};

// Copies a program to path and makes it executable there.
void copyProgram(const std::string& from, const std::string& to);

// A file opened as an inheritable handle (a descriptor without close-on-exec
// on POSIX), to show whether a started process receives it.
class inheritableFile {
public:
    explicit inheritableFile(const std::string& path);
    ~inheritableFile();
    inheritableFile(const inheritableFile&) = delete;
    inheritableFile& operator=(const inheritableFile&) = delete;
    // The handle value or descriptor as a decimal number; -1 when not open.
    long long number() const { return number_; }

private:
    long long number_ = -1;
};

// True when the Windows build runs under Wine, whose loader differs from
// Windows where a test says so.
bool underWine();

// System error codes for the file layer's fault seam: what a file held open
// by another process gives (Windows: access denied, as a directory renamed
// with an open file inside; POSIX, where nothing such happens: EBUSY), and a
// plain failure (a missing file).
extern const unsigned long heldFileError;
extern const unsigned long missingFileError;
// True where renames and deletes of the installation wait for a held file.
extern const bool waitsForHeldFiles;

// The character between the directories of PATH (";" on Windows).
extern const char pathListSeparator;

// The platform parts behind the classes above.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);
void makeExecutable(const std::string& path);
std::string currentDirectory();
void changeDirectory(const std::string& dir);
