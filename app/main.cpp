#include "app/UCommandLine.h"
#include "app/UWindowControls.h"
#include "app/Unit1.h"
#include "net/USockets.h"
#include "platform/CodePage.h"
#include "visitor/UVisitorThread.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

namespace {

// The worker drops an address handed over before it first waits, so the press waits for it.
void PressWhenReady(TfmIndex& Window) {
    if (Window.VisitorThread()->Idle()) {
        Window.btnTarvo->click();
        return;
    }
    QTimer::singleShot(10, &Window, [&Window] { PressWhenReady(Window); });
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
