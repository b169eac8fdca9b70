// Files on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_attempts.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/syserror.h"

struct fileHandle {
    int fd;
};

void fileCloser::operator()(fileHandle* f) const {
    ::close(f->fd);
    delete f;
}

namespace {

int flagsFor(openMode mode) {
    switch (mode) {
    case openMode::read: return O_RDONLY;
    case openMode::truncate: return O_RDWR | O_CREAT | O_TRUNC;
    // Truncated only once locked (openHeld): the lock guards the content.
    case openMode::truncateHeld: return O_RDWR | O_CREAT;
    case openMode::append: break;
    }
    return O_RDWR | O_CREAT | O_APPEND;
}

Status fromCall(int rc) { return rc == 0 ? Status() : lastSystemError(); }

struct dirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// nftw gives its callback no context: the first failure is kept here.
thread_local int treeError = 0;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    if (::remove(path) == 0) return 0;
    treeError = errno;
    return 1;
}

Result<file> openDescriptor(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return lastSystemError();
    return file{std::unique_ptr<fileHandle, fileCloser>(new fileHandle{fd})};
}

Status lockWhole(file& f, int how) {
    while (::flock(f.handle->fd, how) != 0) {
        if (errno != EINTR) return lastSystemError();
    }
    return {};
}

// Whether path still names the open file.
bool namesOpenFile(file& f, const std::string& path) {
    struct stat open, named;
    return ::fstat(f.handle->fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Each round needs another process to remove the name meanwhile.
constexpr int heldOpenRounds = 8;

// The lock comes after the open, so a sweep may lock and remove the name in
// between: the writer would then fill a file nobody can find. It waits for
// that sweep's lock, sees the name gone, and makes the file again.
Result<file> openHeld(const std::string& path) {
    for (int round = 0; round < heldOpenRounds; ++round) {
        Result<file> f = openDescriptor(path, flagsFor(openMode::truncateHeld));
        if (!f) return f;
        if (Status locked = lockWhole(*f, LOCK_EX); !locked) return locked.error();
        if (!namesOpenFile(*f, path)) continue;
        if (::ftruncate(f->handle->fd, 0) != 0) return lastSystemError();
        return f;
    }
    return systemError(EBUSY);
}

}  // namespace

Result<file> openFile(std::string_view path, openMode mode) {
    if (mode == openMode::truncateHeld) return openHeld(std::string(path));
    return openDescriptor(std::string(path), flagsFor(mode));
}

Result<size_t> readSome(file& f, char* buf, size_t n) {
    for (;;) {
        ssize_t got = ::read(f.handle->fd, buf, n);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return lastSystemError();
    }
}

Result<size_t> readAt(file& f, uint64_t offset, char* buf, size_t n) {
    for (;;) {
        ssize_t got = ::pread(f.handle->fd, buf, n, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return lastSystemError();
    }
}

Status writeAll(file& f, const char* data, size_t n) {
    while (n > 0) {
        ssize_t written = ::write(f.handle->fd, data, n);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return lastSystemError();
        data += written;
        n -= static_cast<size_t>(written);
    }
    return {};
}

Status appendWhole(file& f, const char* data, size_t n) { return writeAll(f, data, n); }

Status closeFile(file& f) {
    std::unique_ptr<fileHandle> owned(f.handle.release());
    return owned ? fromCall(::close(owned->fd)) : Status();
}

bool pathExists(std::string_view path) {
    struct stat st;
    return ::lstat(std::string(path).c_str(), &st) == 0;
}

bool isDirectory(std::string_view path) {
    struct stat st;
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

pathKind kindOf(std::string_view path) {
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) != 0) return pathKind::missing;
    return S_ISDIR(st.st_mode) ? pathKind::directory : pathKind::file;
}

Result<int64_t> fileSize(std::string_view path) {
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) != 0) return lastSystemError();
    return static_cast<int64_t>(st.st_size);
}

// An open file never stands in the way of a rename or a delete here, so no
// failure is worth another try: no attempt is ever busy.
fileAttempt renameOnce(std::string_view from, std::string_view to) {
    unsigned long injected = injectedFault(fileOperation::rename, from);
    if (injected != 0) return {systemError(injected)};
    return {fromCall(::rename(std::string(from).c_str(), std::string(to).c_str()))};
}

fileAttempt removeFileOnce(std::string_view path) {
    unsigned long injected = injectedFault(fileOperation::removeFile, path);
    if (injected != 0) return {systemError(injected)};
    return {fromCall(::unlink(std::string(path).c_str()))};
}

// The name is removed while the lock is held, so no writer can take the file
// in between. O_NONBLOCK: a FIFO of that name must not stall the open.
Status removeFileUnlessHeld(std::string_view path) {
    std::string p(path);
    Result<file> f = openDescriptor(p, O_RDONLY | O_NONBLOCK);
    if (!f) return f.error();
    if (Status locked = lockWhole(*f, LOCK_EX | LOCK_NB); !locked) return locked;
    return fromCall(::unlink(p.c_str()));
}

Status linkFile(std::string_view existing, std::string_view path) {
    if (unsigned long injected = injectedFault(fileOperation::link, path)) return systemError(injected);
    return fromCall(::link(std::string(existing).c_str(), std::string(path).c_str()));
}

Result<std::vector<std::string>> listDirectory(std::string_view dir) {
    std::unique_ptr<DIR, dirCloser> d(::opendir(std::string(dir).c_str()));
    if (!d) return lastSystemError();
    std::vector<std::string> names;
    for (;;) {
        errno = 0;  // readdir keeps errno at the end and sets it on failure
        const dirent* entry = ::readdir(d.get());
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) return lastSystemError();
    return names;
}

Result<uint64_t> freeDiskSpace(std::string_view dir) {
    if (unsigned long injected = injectedFault(fileOperation::freeSpace, dir)) return systemError(injected);
    struct statvfs vfs;
    if (::statvfs(std::string(dir).c_str(), &vfs) != 0) return lastSystemError();
    return uint64_t{vfs.f_bavail} * vfs.f_frsize;
}

Status removeTree(std::string_view path) {
    std::string p(path);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT ? Status() : lastSystemError();
    // Children first, and links removed as links, never followed.
    treeError = 0;
    int rc = ::nftw(p.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (rc == 0) return {};
    return rc < 0 ? lastSystemError() : systemError(static_cast<unsigned long>(treeError));
}

Status removeEmptyDirectory(std::string_view path) { return fromCall(::rmdir(std::string(path).c_str())); }

Status makeDir(std::string_view path) { return fromCall(::mkdir(std::string(path).c_str(), 0777)); }
