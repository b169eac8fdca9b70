/*
 * Every caller locks the same path, install.lock under appDir().
 */
#include "install/install_lock.h"

#include "cmd/tavrine-desktop/appdir.h"
#include "platform/paths.h"

Result<processLock> lockInstallation() { return acquireLock(joinPath(appDir(), "install.lock")); }
