// The parts of process handling that both platforms share.
#include "platform/process.h"

Result<int> runAndWait(const processOptions& options) {
    Result<process> p = startProcess(options);
    if (!p) return p.error();
    return waitProcess(*p);
}
