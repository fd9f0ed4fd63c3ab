#pragma once

#include "platform/Utf8.h"

#include <string>
#include <string_view>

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
