// The user's default locale name from kernel32, looked up at the first call.
#include <string>

#include "platform/utf16.h"
#include "platform/win32.h"
#include "winui/locale.h"

namespace {

using localeNameFn = int(WINAPI*)(LPWSTR, int);

localeNameFn resolveLocaleName() {
    static const localeNameFn fn =
        systemFunction<localeNameFn>(L"kernel32.dll", "GetUserDefaultLocaleName");
    return fn;
}

}  // namespace

std::string userLocaleName() {
    localeNameFn fn = resolveLocaleName();
    if (!fn) return {};
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (fn(name, LOCALE_NAME_MAX_LENGTH) == 0) return {};
    return narrow(reinterpret_cast<const char16_t*>(name));
}
