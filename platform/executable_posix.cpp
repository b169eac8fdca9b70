/*
 * Adds an execute bit beside each read bit of the file's mode and keeps the other permission bits.
 */
#include <sys/stat.h>

#include <string>

#include "platform/executable.h"
#include "platform/syserror.h"

Status markExecutable(std::string_view path) {
    std::string p(path);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return lastSystemError();
    // 0644 gives readers 0444; shifted right by 2 that is 0111, so the new mode is 0755.
    mode_t readers = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    if (::chmod(p.c_str(), (st.st_mode & 07777) | (readers >> 2)) != 0) return lastSystemError();
    return {};
}
