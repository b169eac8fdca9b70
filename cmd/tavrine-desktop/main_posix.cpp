// Entry point of the POSIX build, the test host's launcher.
#include "cmd/tavrine-desktop/launch.h"

int main() {
    runLauncher();
    return 0;
}
