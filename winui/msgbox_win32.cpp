// MessageBoxW from user32, looked up at the first call.
#include <string>

#include "platform/utf16.h"
#include "platform/win32.h"
#include "winui/msgbox.h"

namespace {

using messageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

messageBoxFn resolveMessageBox() {
    static const messageBoxFn fn = systemFunction<messageBoxFn>(L"user32.dll", "MessageBoxW");
    return fn;
}

}  // namespace

int messageBox(const std::string& text, const std::string& caption, unsigned style) {
    messageBoxFn fn = resolveMessageBox();
    if (!fn) return 0;
    return fn(nullptr, wideChars(wstr(text)), wideChars(wstr(caption)), style);
}
