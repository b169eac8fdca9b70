/*
 * Opens CNG algorithm providers and words CNG failures. A failed opening is no error here but
 * stays in the returned status, which callers check before they use alg.
 */
#include "platform/bcrypt_win32.h"

#include <cstdio>

bcryptProvider openBcryptProvider(const wchar_t* algorithm) {
    bcryptProvider opened;
    opened.status = BCryptOpenAlgorithmProvider(&opened.alg, algorithm, nullptr, 0);
    return opened;
}

Error bcryptError(const char* facility, const char* what, NTSTATUS status) {
    char text[96];
    std::snprintf(text, sizeof text, "%s: %s failed (status 0x%08lx)", facility, what,
                  static_cast<unsigned long>(status));
    return Error{text};
}
