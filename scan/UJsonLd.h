#pragma once

// The pictures that a page's JSON-LD metadata names.

#include <string>
#include <string_view>
#include <vector>

// The "image" values of a JSON-LD text, at any depth: a text, a list, or an object's
// contentUrl or url. Nothing for a text that is no JSON.
std::vector<std::string> JsonLdImages(std::string_view Json);
