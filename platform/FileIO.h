#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

// Whole-file helpers shared by the string list and the memory stream. Failures come back as
// false with a text that names the file and gives the operating system's reason.

// The text of a failed file operation: What (for example "Cannot open file") and the file's
// name, then strerror(Errno).
std::string FileErrorText(std::string_view What, const std::string& FileName, int Errno);

// open(2), asked again while a signal interrupts it: the descriptor, or -1 with errno set.
int OpenRepeated(const std::string& FileName, int Flags, mode_t Mode = 0);

// Replaces FileName with a file holding Data: the bytes go to a temporary file in the same
// folder, which takes the name once they are all written, so a failure leaves an existing file
// as it was and removes the temporary one. A symbolic link in the way is replaced, not written
// through; a device or a pipe is written into. Repeats short and interrupted writes.
bool WriteWholeFile(const std::string& FileName, std::string_view Data, std::string* Error);
