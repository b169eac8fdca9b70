/*
 * Opens the lock file by its widened path and locks it with LockFileEx; the returned processLock
 * owns the handle.
 */
#include "platform/lock.h"

#include "platform/syserror.h"
#include "platform/win32.h"

struct lockState {
    HANDLE handle;
};

void lockCloser::operator()(lockState* l) const {
    CloseHandle(l->handle);  // closing the handle drops the lock
    delete l;
}

Result<processLock> acquireLock(std::string_view path) {
    auto wide = widenPath(path);
    if (!wide) return wide.error();
    // Sharing lets other processes open the file too, so they wait for the lock below instead of
    // failing here.
    HANDLE h = CreateFileW(wideChars(*wide), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastSystemError();
    processLock held{std::unique_ptr<lockState, lockCloser>(new lockState{h})};
    // Offset zero and the maximum length cover the whole file, even an empty one.
    OVERLAPPED whole{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        return lastSystemError();
    }
    return held;
}
