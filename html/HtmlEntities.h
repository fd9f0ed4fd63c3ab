#pragma once

#include <cstddef>
#include <string_view>

// The HTML Standard's named character references, the ones without a semicolon included.
// Input starts after the '&'. Returns the length of the longest name that Input starts with and
// sets Text to what it stands for (UTF-8); returns 0, leaving Text alone, when none matches.
size_t MatchHtmlEntity(std::string_view Input, std::string_view& Text);
