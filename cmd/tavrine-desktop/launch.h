// The launch sequence: the only driver of a run, and the only place that
// talks to the player.
#pragma once

#include <string>

// One run of the launcher, from the clean-up of the previous executable to
// the start of the game.
void runLauncher();

// "windowed" when the data directory's "window.txt" holds exactly that word
// once trimmed of white space; "fullscreen" otherwise.
std::string windowMode();

// Shows text in a box captioned "Tavrine" and gives the button result.
int box(const std::string& text, unsigned style);
