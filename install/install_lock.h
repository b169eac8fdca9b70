// The lock that one installation, repair or check holds over the data
// directory: two launchers started together would share the partial files
// and the staging directory.
#pragma once

#include "platform/lock.h"

// Blocks until this process holds the installation lock.
Result<processLock> lockInstallation();
