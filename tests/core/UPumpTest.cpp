#include "QtApp.h"
#include "core/UUtils.h"

#include <QEvent>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// The registered event type the window posts for progress.
const QEvent::Type ProgressType = static_cast<QEvent::Type>(QEvent::registerEventType(0xA012));

class TRecorder : public QObject {
public:
    std::vector<int> Seen;
    std::function<void(int)> OnEvent;

protected:
    bool event(QEvent* Event) override {
        if (Event->type() < QEvent::User) {
            return QObject::event(Event);
        }
        Seen.push_back(Event->type());
        if (OnEvent) {
            OnEvent(Event->type());
        }
        return true;
    }
};

// Ends a main loop that a broken pump would otherwise leave running; gone with the test.
std::unique_ptr<QTimer> ExitAfter(int Milliseconds) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->callOnTimeout([] { QCoreApplication::exit(99); });
    timer->start(Milliseconds);
    return timer;
}

class Pump : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        PumpMessages(); // whatever earlier tests left behind
    }
};

TEST_F(Pump, ReturnsAtOnceWhenNothingIsPending) {
    PumpMessages();
    EXPECT_FALSE(PumpOneMessage());
}

TEST_F(Pump, DeliversPostedEventsAndThoseTheirHandlersPost) {
    ASSERT_EQ(ProgressType, 0xA012);
    TRecorder receiver;
    receiver.OnEvent = [&](int Type) {
        if (Type == ProgressType && receiver.Seen.size() < 3) {
            QCoreApplication::postEvent(&receiver, new QEvent(ProgressType));
        }
    };
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&receiver, new QEvent(ProgressType));
    PumpMessages();
    EXPECT_EQ(receiver.Seen, (std::vector<int>{QEvent::User, 0xA012, 0xA012}));
    EXPECT_FALSE(PumpOneMessage());
}

TEST_F(Pump, AnswersWhetherItDispatchedSomething) {
    TRecorder receiver;
    QCoreApplication::postEvent(&receiver, new QEvent(ProgressType));
    EXPECT_TRUE(PumpOneMessage());
    EXPECT_EQ(receiver.Seen.size(), 1u);
    EXPECT_FALSE(PumpOneMessage());
}

// A quit request that reaches the pump while the main loop runs must not end the loop: the
// loop is still running a little later, and only the test's own exit ends it.
enum class TQuitRequest { qrPosted, qrCalled };

class PumpQuit : public Pump, public ::testing::WithParamInterface<TQuitRequest> {};

TEST_P(PumpQuit, IsTakenAndNotActedOn) {
    TRecorder receiver;
    receiver.OnEvent = [&](int Type) {
        if (Type != QEvent::User) {
            return;
        }
        if (GetParam() == TQuitRequest::qrPosted) {
            QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
        } else {
            QCoreApplication::quit();
        }
        QCoreApplication::postEvent(&receiver, new QEvent(ProgressType));
    };
    bool survived = false;
    QTimer::singleShot(0, [&] {
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        PumpMessages();
        QTimer::singleShot(50, [&] {
            survived = true;
            QCoreApplication::exit(7);
        });
    });
    const auto guard = ExitAfter(10000);
    const int rc = QCoreApplication::exec();
    EXPECT_TRUE(survived);
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(receiver.Seen, (std::vector<int>{QEvent::User, 0xA012}))
        << "the pump goes on after the quit request";
}

INSTANTIATE_TEST_SUITE_P(Requests, PumpQuit,
                         ::testing::Values(TQuitRequest::qrPosted, TQuitRequest::qrCalled));

TEST_F(Pump, QuitOutsideThePumpStillEndsTheLoop) {
    // The filter is gone once the pump returns.
    QTimer::singleShot(0, [] {
        PumpMessages();
        QCoreApplication::quit();
    });
    const auto guard = ExitAfter(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

} // namespace
