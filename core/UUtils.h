#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How a byte string stands to UTF-8.
enum class TUtf8State : uint8_t {
    usAscii,   // empty, or every byte below 0x80
    usValid,   // well-formed UTF-8 with at least one byte of 0x80 or more
    usInvalid, // a byte of 0x80 or more, and not well-formed UTF-8
};

// Classifies every byte of S; a zero byte is an ordinary byte below 0x80. Surrogate code
// points in three-byte form are accepted; overlong forms, code points above 0x10FFFF and
// sequences cut off by the end are not.
TUtf8State CheckUtf8(std::string_view S);
// True exactly when S is well-formed UTF-8 that is not plain ASCII.
inline bool IsUtf8(std::string_view S) {
    return CheckUtf8(S) == TUtf8State::usValid;
}

// The full path of the running program's file; empty when it cannot be read.
std::string GetAppFileName();
// The folder part of Path up to and including its last "/", skipping the second bytes of
// double-byte characters of the ANSI code page; empty when Path holds no "/".
std::string ExtractFolder(std::string_view Path);
// The folder of the running program with its trailing "/", in UTF-16.
std::u16string GetAppFolder();

// Dispatches what is pending for the calling thread's event dispatcher (posted events, due
// timers, window system events) without waiting; false when there was nothing to do or the
// thread has no dispatcher. A request to quit the application that arrives meanwhile (a
// QEvent::Quit posted to the application object, or QCoreApplication::quit() called by a
// handler) is taken and dropped, so the main loop keeps running.
bool PumpOneMessage();
// Calls PumpOneMessage until it finds nothing more, so events that handlers post meanwhile
// are delivered in the same call.
void PumpMessages();
