// Files on Windows. Every call takes the long-path form of its path.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_attempts.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/syserror.h"
#include "platform/utf16.h"
#include "platform/win32.h"

// Owned by file::handle through fileCloser. openFile creates one only after CreateFileW has
// succeeded, so h is a valid open handle.
struct fileHandle {
    HANDLE h;
};

// The result of CloseHandle is dropped here; closeFile is the way to close that reports a failure.
void fileCloser::operator()(fileHandle* f) const {
    CloseHandle(f->h);
    delete f;
}

namespace {

// ReadFile and WriteFile take 32-bit counts.
DWORD chunk(size_t n) { return static_cast<DWORD>(std::min<size_t>(n, 1u << 30)); }

// Needs an open file: closeFile leaves f.handle null, and this dereferences it without a check.
HANDLE handleOf(file& f) { return f.handle->h; }

struct openFlags {
    DWORD access;
    DWORD disposition;
};

// Read needs an existing file, the truncating modes create or empty it, and append creates it when
// missing. truncateHeld gets the same flags as truncate; the two differ only in the share mode
// that openFile picks.
openFlags flagsFor(openMode mode) {
    switch (mode) {
    case openMode::read: return {GENERIC_READ, OPEN_EXISTING};
    case openMode::truncate:
    case openMode::truncateHeld: return {GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS};
    case openMode::append: break;
    }
    // Append data without write data: every write lands at the end.
    return {GENERIC_READ | FILE_APPEND_DATA, OPEN_ALWAYS};
}

// A path that cannot be widened gives the same value as a missing one, so the callers below report
// it as missing.
DWORD attributesOf(std::string_view path) {
    Result<std::u16string> wide = widenPath(path);
    return wide ? GetFileAttributesW(wideChars(*wide)) : INVALID_FILE_ATTRIBUTES;
}

// A directory to walk into; a directory that is a reparse point (a junction or
// a link) is removed itself, never followed.
bool isRealDirectory(DWORD attrs) {
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// DeleteFileW refuses directories and RemoveDirectoryW refuses files, so the flag must match the
// entry. A junction or directory link counts as a directory.
BOOL deleteCall(const std::u16string& path, bool directory) {
    return directory ? RemoveDirectoryW(wideChars(path)) : DeleteFileW(wideChars(path));
}

// Windows refuses to delete a read-only entry: clear the flag and delete
// again. Gives the error code, 0 on success.
DWORD deleteEntryCode(const std::u16string& path, bool directory) {
    if (deleteCall(path, directory)) return ERROR_SUCCESS;
    // Saved before the attribute calls, which overwrite the last error. It is what the caller gets
    // when the read-only flag was not the cause or cannot be cleared.
    DWORD failure = GetLastError();
    DWORD attrs = GetFileAttributesW(wideChars(path));
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)) return failure;
    if (!SetFileAttributesW(wideChars(path), attrs & ~FILE_ATTRIBUTE_READONLY)) return failure;
    return deleteCall(path, directory) ? ERROR_SUCCESS : GetLastError();
}

Status deleteEntry(const std::u16string& path, bool directory) {
    DWORD err = deleteEntryCode(path, directory);
    return err == ERROR_SUCCESS ? Status() : systemError(err);
}

// What a scanner or indexer holding the file open gives: another try may pass.
fileAttempt attemptOf(DWORD err) {
    if (err == ERROR_SUCCESS) return {};
    return {systemError(err), err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED};
}

std::u16string childPath(const std::u16string& dir, const wchar_t* name) {
    std::u16string child = dir;
    // A drive root already ends in a separator, and Windows does not fold a doubled one in a
    // long-path form.
    if (!child.ends_with(u'\\')) child += u'\\';
    // wchar_t is 16 bits wide on Windows, so the units of the name carry over unchanged.
    return child + reinterpret_cast<const char16_t*>(name);
}

struct findCloser {
    void operator()(HANDLE h) const { FindClose(h); }
};
using findHandle = std::unique_ptr<void, findCloser>;

// Deletes the files and links in dir and lists its real subdirectories.
Status clearDirectory(const std::u16string& dir, std::vector<std::u16string>& subdirs) {
    WIN32_FIND_DATAW entry;
    std::u16string pattern = childPath(dir, L"*");
    HANDLE h = FindFirstFileExW(wideChars(pattern), FindExInfoBasic, &entry,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return lastSystemError();
    // Closes the search on every return below. It comes after the check because
    // INVALID_HANDLE_VALUE is not null and would be handed to FindClose.
    findHandle owner(h);
    do {
        std::wstring_view name = entry.cFileName;
        // In a do-while loop, continue still evaluates the condition, so FindNextFileW moves on to
        // the next entry.
        if (name == L"." || name == L"..") continue;
        std::u16string child = childPath(dir, entry.cFileName);
        if (isRealDirectory(entry.dwFileAttributes)) {
            subdirs.push_back(std::move(child));
            continue;
        }
        // An entry that still has the directory flag here is a reparse point, so RemoveDirectoryW
        // takes away the link and leaves its target alone.
        Status removed = deleteEntry(child, entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        if (!removed) return removed;
    } while (FindNextFileW(h, &entry));
    // FindNextFileW returns false both at the end and on a failure; only this code tells them
    // apart. Read it before owner closes the search, which may change it.
    DWORD err = GetLastError();
    return err == ERROR_NO_MORE_FILES ? Status() : systemError(err);
}

// Depth first with an explicit stack: a pack may nest deeper than the
// thread's stack would allow recursion.
Status removeDirectoryTree(std::u16string root) {
    // An entry is visited twice. First its files go and its subdirectories are pushed above it;
    // when it is on top again those are gone and it is empty. With subdirectories a and b in root,
    // the stack grows to root, a, b, and the removals run b, a, root.
    struct pending {
        std::u16string path;
        bool cleared;
    };
    std::vector<pending> stack{{std::move(root), false}};
    while (!stack.empty()) {
        if (stack.back().cleared) {
            Status removed = deleteEntry(stack.back().path, true);
            if (!removed) return removed;
            stack.pop_back();
            continue;
        }
        // Marked before the pushes below, after which back() is a child and no longer this
        // directory.
        stack.back().cleared = true;
        // Collected apart from the stack: clearDirectory holds a reference to the path in
        // stack.back(), which a push could invalidate by moving the elements.
        std::vector<std::u16string> subdirs;
        Status cleared = clearDirectory(stack.back().path, subdirs);
        if (!cleared) return cleared;
        for (std::u16string& sub : subdirs) stack.push_back({std::move(sub), false});
    }
    return {};
}

}  // namespace

Result<file> openFile(std::string_view path, openMode mode) {
    Result<std::u16string> wide = widenPath(path);
    if (!wide) return wide.error();
    openFlags flags = flagsFor(mode);
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // Without delete sharing, others can neither delete nor rename the file while this handle is
    // open. removeFileUnlessHeld relies on that refusal.
    if (mode != openMode::truncateHeld) share |= FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(wideChars(*wide), flags.access, share, nullptr, flags.disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastSystemError();
    return file{std::unique_ptr<fileHandle, fileCloser>(new fileHandle{h})};
}

// Returns 0 at the end of the file. One call reads at most 1 GiB, so a caller wanting more has to
// loop.
Result<size_t> readSome(file& f, char* buf, size_t n) {
    DWORD got = 0;
    if (!ReadFile(handleOf(f), buf, chunk(n), &got, nullptr)) return lastSystemError();
    return size_t{got};
}

// The position moves for the length of the call, so a file must not be used by two threads at
// once.
Result<size_t> readAt(file& f, uint64_t offset, char* buf, size_t n) {
    // A read with an offset on a synchronous handle leaves the position after
    // the bytes read: save it and put it back, so readSome is unaffected.
    LARGE_INTEGER zero{}, position{};
    if (!SetFilePointerEx(handleOf(f), zero, &position, FILE_CURRENT)) return lastSystemError();
    OVERLAPPED at{};
    // The offset travels as two 32-bit halves: 5 GiB, 0x140000000, becomes Offset 0x40000000 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    BOOL ok = ReadFile(handleOf(f), buf, chunk(n), &got, &at);
    // Taken before SetFilePointerEx, which may overwrite the last error.
    DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    SetFilePointerEx(handleOf(f), position, nullptr, FILE_BEGIN);
    // With an OVERLAPPED, a read starting at or past the end fails with ERROR_HANDLE_EOF instead
    // of succeeding with no bytes. got is then 0, so the caller sees the same end as from
    // readSome.
    if (!ok && err != ERROR_HANDLE_EOF) return systemError(err);
    return size_t{got};
}

// Data of 2.5 GiB takes at least three writes, of 1, 1 and 0.5 GiB. After a failure the bytes
// already written stay in the file.
Status writeAll(file& f, const char* data, size_t n) {
    while (n > 0) {
        DWORD written = 0;
        if (!WriteFile(handleOf(f), data, chunk(n), &written, nullptr)) return lastSystemError();
        data += written;
        n -= written;
    }
    return {};
}

Status appendWhole(file& f, const char* data, size_t n) {
    // A byte far past any content: the lock keeps out no reader or writer
    // that does not ask for it.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    // Waits until another holder unlocks, so the chunks of two appenders that both use this lock
    // do not mix. If the lock cannot be had, the data is written all the same.
    const bool locked = LockFileEx(handleOf(f), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
    Status written = writeAll(f, data, n);
    if (locked) UnlockFileEx(handleOf(f), 0, 1, 0, &at);
    return written;
}

Status closeFile(file& f) {
    // The new owner has the plain deleter, so fileCloser does not close the handle a second time.
    // Closing a file that is already closed finds null and succeeds.
    std::unique_ptr<fileHandle> owned(f.handle.release());
    if (owned && !CloseHandle(owned->h)) return lastSystemError();
    return {};
}

bool pathExists(std::string_view path) { return attributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool isDirectory(std::string_view path) {
    DWORD attrs = attributesOf(path);
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Attributes are those of the path itself, not of a link's target: a junction is a directory here,
// though isRealDirectory says no.
pathKind kindOf(std::string_view path) {
    DWORD attrs = attributesOf(path);
    if (attrs == INVALID_FILE_ATTRIBUTES) return pathKind::missing;
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? pathKind::directory : pathKind::file;
}

Result<int64_t> fileSize(std::string_view path) {
    Result<std::u16string> wide = widenPath(path);
    if (!wide) return wide.error();
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wideChars(*wide), GetFileExInfoStandard, &data)) {
        return lastSystemError();
    }
    // Widened before the shift, which would otherwise be done in 32 bits: high 1 and low 0 give
    // 4294967296.
    return static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}

fileAttempt renameOnce(std::string_view from, std::string_view to) {
    Result<std::u16string> wideFrom = widenPath(from);
    if (!wideFrom) return {wideFrom.error()};
    Result<std::u16string> wideTo = widenPath(to);
    if (!wideTo) return {wideTo.error()};
    // An injected code stands in for the move, which is then not tried, and attemptOf judges it
    // for a retry like a real one.
    if (DWORD injected = injectedFault(fileOperation::rename, from)) return attemptOf(injected);
    // Copying is not allowed for, so a move to another volume fails.
    if (MoveFileExW(wideChars(*wideFrom), wideChars(*wideTo), MOVEFILE_REPLACE_EXISTING)) return {};
    return attemptOf(GetLastError());
}

fileAttempt removeFileOnce(std::string_view path) {
    Result<std::u16string> wide = widenPath(path);
    if (!wide) return {wide.error()};
    if (DWORD injected = injectedFault(fileOperation::removeFile, path)) return attemptOf(injected);
    return attemptOf(deleteEntryCode(*wide, false));
}

// A file held without delete sharing refuses the delete with a sharing
// violation: one attempt is the whole check.
Status removeFileUnlessHeld(std::string_view path) { return removeFile(path); }

Status linkFile(std::string_view existing, std::string_view path) {
    Result<std::u16string> wideExisting = widenPath(existing);
    if (!wideExisting) return wideExisting.error();
    Result<std::u16string> widePath = widenPath(path);
    if (!widePath) return widePath.error();
    if (DWORD injected = injectedFault(fileOperation::link, path)) return systemError(injected);
    // CreateHardLinkW takes the new name first, the reverse of this function's order. Both must be
    // on one volume.
    if (!CreateHardLinkW(wideChars(*widePath), wideChars(*wideExisting), nullptr)) return lastSystemError();
    return {};
}

Result<std::vector<std::string>> listDirectory(std::string_view dir) {
    Result<std::u16string> wide = widenPath(dir);
    if (!wide) return wide.error();
    WIN32_FIND_DATAW entry;
    std::u16string pattern = childPath(*wide, L"*");
    HANDLE h = FindFirstFileExW(wideChars(pattern), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return lastSystemError();
    findHandle owner(h);
    std::vector<std::string> names;
    do {
        std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(narrow(wideView(name.data(), name.size())));
    } while (FindNextFileW(h, &entry));
    DWORD err = GetLastError();
    if (err != ERROR_NO_MORE_FILES) return systemError(err);
    return names;
}

Result<uint64_t> freeDiskSpace(std::string_view dir) {
    Result<std::u16string> wide = widenPath(dir);
    if (!wide) return wide.error();
    if (DWORD injected = injectedFault(fileOperation::freeSpace, dir)) return systemError(injected);
    // The caller's share: quotas and reserved space left out.
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(wideChars(*wide), &available, nullptr, nullptr)) return lastSystemError();
    return uint64_t{available.QuadPart};
}

Status removeTree(std::string_view path) {
    Result<std::u16string> wide = widenPath(path);
    if (!wide) return wide.error();
    DWORD attrs = GetFileAttributesW(wideChars(*wide));
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        // Nothing to remove counts as success, also when a parent directory is missing.
        bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
        return missing ? Status() : systemError(err);
    }
    if (!isRealDirectory(attrs)) return deleteEntry(*wide, attrs & FILE_ATTRIBUTE_DIRECTORY);
    return removeDirectoryTree(std::move(*wide));
}

// A directory that still has entries is refused, and the error is returned.
Status removeEmptyDirectory(std::string_view path) {
    Result<std::u16string> wide = widenPath(path);
    if (!wide) return wide.error();
    return deleteEntry(*wide, true);
}

// Creates the last component only: a missing parent is an error, and so is a directory that
// already exists.
Status makeDir(std::string_view path) {
    Result<std::u16string> wide = widenPath(path);
    if (!wide) return wide.error();
    if (!CreateDirectoryW(wideChars(*wide), nullptr)) return lastSystemError();
    return {};
}
