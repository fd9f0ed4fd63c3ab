#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Small text rules of the HTTP visitor, shared by its sources and tests.

// A decimal 32-bit signed integer with an optional sign and nothing else around it.
std::optional<int32_t> ParseDecimal32(std::string_view S);

// A chunk size: hexadecimal digits of either letter case and nothing else. Leading zeros do
// not count; a size beyond 64 bits saturates, as no body can hold it anyway.
std::optional<uint64_t> ParseChunkSize(std::string_view S);
