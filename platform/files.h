// Files and directories. Paths are UTF-8; on Windows every operation goes
// through the long-path ("\\?\") form, so paths beyond 260 characters and
// device names such as "CON" below a directory are plain files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

struct fileHandle;  // platform-specific
struct fileCloser {
    void operator()(fileHandle* f) const;
};
// An open file; closed when it goes out of scope.
struct file {
    std::unique_ptr<fileHandle, fileCloser> handle;
};

enum class openMode {
    read,      // existing file, read only
    truncate,  // create or truncate, read and write
    append,    // create if missing, writes go to the end
    // As truncate, and the file counts as held while it stays open, so that
    // removeFileUnlessHeld leaves it: on Windows it is opened without delete
    // sharing (no process can delete or rename it meanwhile), on POSIX it
    // carries an advisory lock (flock) until it is closed.
    truncateHeld,
};

Result<file> openFile(std::string_view path, openMode mode);
// Reads up to n bytes; 0 at the end of the file.
Result<size_t> readSome(file& f, char* buf, size_t n);
// Reads up to n bytes at offset without moving the file position; 0 at end.
Result<size_t> readAt(file& f, uint64_t offset, char* buf, size_t n);
Status writeAll(file& f, const char* data, size_t n);
// Writes the bytes of a file opened to append as one piece at its end, even
// when other processes append to it at the same moment: on Windows the
// write is made under an exclusive lock between processes (Wine places an
// append by seeking first, so two appends could overwrite each other); on
// POSIX an O_APPEND write already is one piece.
Status appendWhole(file& f, const char* data, size_t n);
// Closes now and reports the failure a close may bring (a full disk on flush).
Status closeFile(file& f);

// True when the path's attributes can be queried, whatever kind of entry it is.
bool pathExists(std::string_view path);
bool isDirectory(std::string_view path);
// What stands at a path, from one query of its attributes (links followed
// on POSIX, as the game would follow them).
enum class pathKind { missing, file, directory };
pathKind kindOf(std::string_view path);
Result<int64_t> fileSize(std::string_view path);
Result<std::string> readWholeFile(std::string_view path);
// Creates or truncates the file and writes data as its whole content.
Status writeWholeFile(std::string_view path, std::string_view data);
// Renames a file or directory, replacing a file that stands at the target.
Status renamePath(std::string_view from, std::string_view to);
Status removeFile(std::string_view path);
// Gives the existing file a second name (a hard link): both name one file,
// on one volume. Fails where the volume has no links (FAT32, exFAT).
Status linkFile(std::string_view existing, std::string_view path);
// Makes (or truncates) the file at path with the content of the file at
// from, read through buffer (not empty).
Status copyFile(std::string_view from, std::string_view path, std::vector<char>& buffer);
// The same for the files of the installation and the self-update. On Windows
// a virus scanner, indexer or backup tool may hold a fresh file open for a
// moment: these try again while the system answers with a sharing violation
// or access denied, for about 2 s with growing pauses, then give that error.
// Any other failure comes back at once. POSIX never refuses a rename or a
// delete for an open file, so there they make one attempt.
Status renamePathPatiently(std::string_view from, std::string_view to);
Status removeFilePatiently(std::string_view path);
// Deletes the file unless a process holds it open as openMode::truncateHeld
// makes it (on Windows, any open without delete sharing): then it fails at
// once, without waiting, and the file stays.
Status removeFileUnlessHeld(std::string_view path);
// Deletes a directory with everything in it; a missing path is no error.
Status removeTree(std::string_view path);
// The names in a directory, without "." and "..", in no particular order.
Result<std::vector<std::string>> listDirectory(std::string_view dir);
// The bytes this user may still write on the volume that holds dir.
Result<uint64_t> freeDiskSpace(std::string_view dir);
// Removes a directory only when it is empty; fails otherwise.
Status removeEmptyDirectory(std::string_view path);
// Makes one directory; fails when anything stands at the path already.
Status makeDir(std::string_view path);
// Makes the directory and its missing parents; an existing directory is no error.
Status makeDirs(std::string_view path);
