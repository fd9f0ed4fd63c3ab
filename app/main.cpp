// The program: the command line, the window, and the signals that close it.

#include "app/UCommandLine.h"
#include "app/UWindowControls.h"
#include "app/Unit1.h"
#include "net/USockets.h"
#include "platform/CodePage.h"
#include "render/URenderedPage.h"
#include "visitor/UVisitorThread.h"

#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The worker drops an address handed over before it first waits, so the press waits for it.
void PressWhenReady(TfmIndex& Window) {
    if (Window.VisitorThread()->Idle()) {
        Window.btnTarvo->click();
        return;
    }
    QTimer::singleShot(10, &Window, [&Window] { PressWhenReady(Window); });
}

// The write end of the pipe that turns an ending signal into an event of the window's thread.
int SignalWrite = -1;

void OnEndingSignal(int Signal) {
    const int Saved = errno;
    const unsigned char Byte = static_cast<unsigned char>(Signal);
    [[maybe_unused]] const ssize_t Ignored = ::write(SignalWrite, &Byte, 1);
    errno = Saved;
}

// SIGTERM, SIGINT and SIGHUP end the program as closing its window does: the run writes its
// files and the browser and its profile folder go. A second signal while the window closes
// changes nothing.
void CloseOnEndingSignals(TfmIndex& Window) {
    int Fds[2];
    if (::pipe2(Fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    SignalWrite = Fds[1];
    auto* Notifier = new QSocketNotifier(Fds[0], QSocketNotifier::Read, &Window);
    QObject::connect(Notifier, &QSocketNotifier::activated, &Window, [&Window, Read = Fds[0]] {
        unsigned char Bytes[16];
        while (::read(Read, Bytes, sizeof Bytes) > 0) {
        }
        Window.close();
    });
    struct sigaction Action {};
    Action.sa_handler = OnEndingSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    for (const int Signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(Signal, &Action, nullptr);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    // Answered before anything else, so that a script gets its answer without a display.
    const TCommandLine Line = ParseCommandLine(argc, argv);
    switch (Line.Command) {
    case TCommand::cmHelp:
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    case TCommand::cmVersion:
        std::puts("tarvo " TARVO_VERSION);
        return 0;
    case TCommand::cmUsageError:
        std::fprintf(stderr, "%s\n", UsageLine(Line.Error).c_str());
        return 2;
    case TCommand::cmWindow:
        break;
    }

    // The socket layer comes first and goes last, around every window and socket.
    [[maybe_unused]] const TSocketLayer Sockets;
    InitAnsiCodePageFromLocale();
    // Qt sees no argument but the program's name: the command line is this program's alone.
    int QtArgc = 1;
    char* QtArgv[] = {argv[0], nullptr};
    QApplication Application(QtArgc, QtArgv);
    // Names the per-user configuration folder that holds "tarvo.ini" when the program's own
    // folder cannot.
    QCoreApplication::setApplicationName(QStringLiteral("tarvo"));
    TfmIndex fmIndex;
    CloseOnEndingSignals(fmIndex);
    // Browser profiles of a Tarvo that was killed are of no use to anyone.
    RemoveStaleProfiles({});
    fmIndex.LoadLanguage();
    if (!Line.Address.empty()) {
        fmIndex.Edit1->setText(QString::fromStdU16String(AnsiToUtf16(Line.Address)));
    }
    fmIndex.show();
    if (Line.RunAtOnce) {
        QTimer::singleShot(0, &fmIndex, [&fmIndex] { PressWhenReady(fmIndex); });
    }
    return QApplication::exec();
}
