#pragma once

#include <QCoreApplication>

// The one application object of a test program, made on first use on the main thread.
inline QCoreApplication& TestApp() {
    static int argc = 1;
    static char name[] = "tarvo-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}
