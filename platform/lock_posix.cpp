/*
 * Takes the lock with flock on a newly opened descriptor, which the returned processLock owns and
 * closes to release it.
 */
#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/syserror.h"

struct lockState {
    int fd;
};

void lockCloser::operator()(lockState* l) const {
    close(l->fd);  // closing the descriptor drops the lock
    delete l;
}

Result<processLock> acquireLock(std::string_view path) {
    int fd = open(std::string(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return lastSystemError();
    processLock held{std::unique_ptr<lockState, lockCloser>(new lockState{fd})};
    // A signal can interrupt the wait; EINTR therefore tries again, and other errors close the
    // descriptor through held.
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return lastSystemError();
    }
    return held;
}
