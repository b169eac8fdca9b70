// What the CNG (BCrypt) facilities share; only *_win32.cpp files include this.
#pragma once

#include <windows.h>

#include <bcrypt.h>

#include "platform/result.h"

// An algorithm provider and the status of its opening. Each facility opens
// its provider once and keeps it for the life of the process: opening is the
// costly part, and every object is made from it.
struct bcryptProvider {
    BCRYPT_ALG_HANDLE alg = nullptr;
    NTSTATUS status = 0;
};
bcryptProvider openBcryptProvider(const wchar_t* algorithm);

// "<facility>: <what> failed (status 0x...)".
Error bcryptError(const char* facility, const char* what, NTSTATUS status);
