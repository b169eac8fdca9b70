/*
 * Joins the fixed name and launcherVersion anew at each call.
 */
#include "cmd/tavrine-desktop/settings.h"

std::string userAgent() { return std::string("Tavrine/") + launcherVersion; }
