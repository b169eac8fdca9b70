#include "platform/win32.h"

FARPROC systemProc(const wchar_t* dll, const char* name) {
    // Loaded for good: the functions are kept for the life of the process.
    HMODULE module = LoadLibraryW(dll);
    return module ? GetProcAddress(module, name) : nullptr;
}
