// The disk space an installation certainly needs, checked before the work so
// that a full disk is told at once instead of after a long download.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"
#include "platform/zip.h"
#include "update/documents.h"

// Fails with "not enough disk space: N MB needed, M MB free" when the volume
// holding dir has less than needed bytes free. When the free space cannot be
// queried it passes: the work then goes on and meets the disk as it is.
Status checkDiskSpace(const std::string& dir, uint64_t needed);

// What the download still has to write: the pack's size less the length of
// the partial file it resumes (all of it when that file is longer).
uint64_t missingPackBytes(const manifest& m, const std::string& part);

// The sum of the file entries' uncompressed sizes in the archive's central
// directory.
uint64_t unpackedBytes(const zipArchive& archive);
