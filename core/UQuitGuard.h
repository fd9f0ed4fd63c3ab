// The guard that keeps a quit request from ending the main loop while the run pumps it itself;
// for the pumps' own sources, as it brings Qt types with it.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

// Takes quit requests addressed to the application object off the table.
class TQuitEater : public QObject {
public:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        return Event->type() == QEvent::Quit && Watched == QCoreApplication::instance();
    }
};

// Keeps a quit eater on the application object for as long as it lives. Event filters only
// work within one thread, and quit requests only ever reach the application's thread, so a
// pump on another thread needs none.
class TQuitGuard {
public:
    TQuitGuard() {
        QCoreApplication* app = QCoreApplication::instance();
        if (app != nullptr && app->thread() == QThread::currentThread()) {
            FApp = app;
            FApp->installEventFilter(&FEater);
        }
    }
    ~TQuitGuard() {
        if (FApp != nullptr) {
            FApp->removeEventFilter(&FEater);
        }
    }
    TQuitGuard(const TQuitGuard&) = delete;
    TQuitGuard& operator=(const TQuitGuard&) = delete;

private:
    QCoreApplication* FApp{nullptr};
    TQuitEater FEater;
};
