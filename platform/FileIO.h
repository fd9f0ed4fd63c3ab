#pragma once

#include <string>
#include <string_view>

// Whole-file helpers shared by the string list and the memory stream. Failures come back as
// false with a text that names the file and gives the operating system's reason.

// The text of a failed file operation: What (for example "Cannot open file") and the file's
// name, then strerror(Errno).
std::string FileErrorText(std::string_view What, const std::string& FileName, int Errno);

// Creates or truncates FileName and writes Data to it; repeats short and interrupted writes.
bool WriteWholeFile(const std::string& FileName, std::string_view Data, std::string* Error);
