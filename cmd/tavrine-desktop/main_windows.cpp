// Entry point of the Windows build: a GUI-subsystem program, so no console.
#include <windows.h>

#include <cstdlib>

#include "cmd/tavrine-desktop/launch.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    runLauncher();
    return 0;
}

// A GUI program has no console for the C++ library's verbose terminate
// handler to print on, and that handler links in the whole demangler (about
// 45 KB): this one, which the library then takes instead of its own, aborts
// as the verbose one does after printing.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx
