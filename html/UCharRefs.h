#pragma once

// Character references in attribute values: what "&amp;", "&eacute" and "&#x1F600;" stand for.

#include <cstddef>
#include <string>
#include <string_view>

// Reads the character reference whose '&' is at Value[At - 1] and appends what it stands for
// in an attribute value (as UTF-8); returns where reading goes on. A reference that is not one
// appends the '&' alone, and the bytes after it are read as ordinary text again.
size_t AppendCharRef(std::string_view Value, size_t At, std::string& Out);
