// Trimming of white space as Unicode defines it (the White_Space property),
// for the player's files: the window mode and the version marker.
#pragma once

#include <string>
#include <string_view>

std::string trimUnicodeSpace(std::string_view text);
