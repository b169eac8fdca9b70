// Replacement of the launcher's own executable.
#pragma once

#include "update/documents.h"

// True when a new launcher now stands at the own path and has been started:
// the caller must end at once. False when no update was due or it failed.
bool selfUpdate(const versionInfo& info);
