#include "app/Unit1.h"
#include "net/USockets.h"
#include "platform/CodePage.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // The socket layer comes first and goes last, around every window and socket.
    [[maybe_unused]] const TSocketLayer Sockets;
    InitAnsiCodePageFromLocale();
    QApplication Application(argc, argv);
    // Names the per-user configuration folder that holds "tarvo.ini" when the program's own
    // folder cannot.
    QCoreApplication::setApplicationName(QStringLiteral("tarvo"));
    TfmIndex fmIndex;
    fmIndex.show();
    return QApplication::exec();
}
