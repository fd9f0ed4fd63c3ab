#pragma once

// Media queries, evaluated for the one screen the scan takes a page for.

#include <string_view>

// True when a media query list matches the wide screen the scan takes a page for: a screen
// 1920 by 1080 CSS pixels at one device pixel per CSS pixel, in landscape, with a light colour
// scheme and a fine pointer that hovers. An empty list matches; a feature the scan does not
// know makes its query false.
bool MatchesWideScreen(std::string_view Media);
