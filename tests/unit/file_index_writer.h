// The file index of a test pack, as a publisher's tool would write it.
#pragma once

#include <string>
#include <vector>

#include "tests/unit/zip_writer.h"

// The index text of the archive zipBytes(entries) gave as pack: each record
// runs from its local header to the next one's (or the central directory).
std::string fileIndexOf(const std::vector<zipWriterEntry>& entries, const std::string& pack);
