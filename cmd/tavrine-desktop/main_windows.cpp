// Entry point of the Windows build: a GUI-subsystem program, so no console.
#include <windows.h>

#include "cmd/tavrine-desktop/launch.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    runLauncher();
    return 0;
}
