// The pack's file index as the server publishes it beside the pack.
#pragma once

#include <optional>
#include <string>

#include "install/download.h"
#include "platform/result.h"
#include "update/documents.h"

// The index's text, in as many attempts as the pack download makes, checked
// against the manifest's digest before a line of it is read. Nothing when
// the server gives another status than 200, more than the index's limit or
// another digest: the index cannot be trusted. An error when every attempt
// failed to get an answer.
Result<std::optional<std::string>> fetchIndex(const std::string& base, const manifest& m,
                                              const downloadTuning& tuning);
