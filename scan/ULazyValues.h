#pragma once

#include <string>
#include <string_view>

// The values of lazy-loading attributes: what a page's script later turns into a picture's
// address, written as the address itself or as JSON that holds the addresses of its renditions.

// Whether a value can be an address at all: text a script fills in ("{{ url }}", "'+x+'"),
// JSON and markup hold bytes that no address a page writes does.
bool CanBeAddress(std::string_view Value);

// Whether a value is a "data:" address: the picture is in the page already.
bool IsDataValue(std::string_view Value);

// What a lazy-loading attribute's value stands for: the value itself when it can be an address;
// for JSON, the address among its string values with the largest number for a key ("2x",
// "1024", "1600w"), else its first; the empty text for anything else (template text such as
// "{{ url }}" or "'+x+'", text with raw quotes, braces or angle brackets).
std::string LazyAddress(std::string_view Value);
