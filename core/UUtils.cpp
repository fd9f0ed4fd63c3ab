/*
 * Finds the program's folder from the path the kernel reports, and dispatches the calling thread's
 * pending events without waiting for more. GetAppFolder chains the two path functions, so an
 * unreadable path reaches the conversion as an empty string. Both pumps hold a TQuitGuard while
 * they dispatch.
 */
#include "core/UUtils.h"

#include "core/UQuitGuard.h"
#include "platform/CodePage.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <unistd.h>

std::string GetAppFileName() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) {
            return {};
        }
        // readlink truncates silently; a result that fills the buffer may have been cut.
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string ExtractFolder(std::string_view Path) {
    size_t folderEnd = 0;
    size_t i = 0;
    while (i < Path.size()) {
        if (IsDbcsLeadByte(static_cast<unsigned char>(Path[i]))) {
            // Skipping the pair keeps its second byte from being tested as a separator; a lead
            // byte at the very end only ends the loop.
            i += 2;
            continue;
        }
        if (Path[i] == '/') {
            // One past the slash: "/opt/app/run" gives 9, hence "/opt/app/".
            folderEnd = i + 1;
        }
        ++i;
    }
    return std::string(Path.substr(0, folderEnd));
}

std::u16string GetAppFolder() {
    return AnsiToUtf16(ExtractFolder(GetAppFileName()));
}

namespace {

bool ProcessPending(QAbstractEventDispatcher* Dispatcher) {
    return Dispatcher->processEvents(QEventLoop::AllEvents);
}

} // namespace

bool PumpOneMessage() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr) {
        return false;
    }
    const TQuitGuard guard;
    return ProcessPending(dispatcher);
}

void PumpMessages() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr) {
        return;
    }
    // One guard spans all passes, so a quit posted by a handler is still dropped in the next pass.
    const TQuitGuard guard;
    while (ProcessPending(dispatcher)) {
    }
}
