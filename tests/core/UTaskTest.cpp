// The pieces of work that wait on the window's thread: who goes on when, what a destroyed piece
// leaves behind, and where a failure ends up.

#include "core/UTask.h"

#include "QtApp.h"
#include "core/UUtils.h"

#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class Task : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        PumpMessages();
    }

    TTaskLoop Loop;
    std::vector<std::string> Log;
};

// Ends once Gate is open, noting when it went on.
TTask<> WaitFor(TTaskLoop& Loop, const bool& Gate, std::vector<std::string>& Log,
                std::string Name) {
    co_await Loop.Until([&Gate] { return Gate; });
    Log.push_back(Name);
}

TTask<int> Child(TTaskLoop& Loop, const bool& Gate, std::vector<std::string>& Log) {
    co_await Loop.Until([&Gate] { return Gate; });
    Log.push_back("child");
    co_return 7;
}

TTask<> Parent(TTaskLoop& Loop, const bool& Gate, std::vector<std::string>& Log) {
    const int Value = co_await Child(Loop, Gate, Log);
    Log.push_back("parent " + std::to_string(Value));
}

// Pieces whose conditions come true together go on in the order they began to wait, and a
// piece that awaits another goes on the moment that one ends, before any other piece.
TEST_F(Task, PiecesGoOnInTheOrderTheyWaitedAndAnAwaiterRightAfterItsPiece) {
    bool Gate = false;
    TTask<> First = WaitFor(Loop, Gate, Log, "first");
    TTask<> Nested = Parent(Loop, Gate, Log);
    TTask<> Last = WaitFor(Loop, Gate, Log, "last");
    QTimer::singleShot(0, [&Gate] { Gate = true; });
    Loop.Drive(Loop.All({&First, &Nested, &Last}));
    EXPECT_EQ(Log, (std::vector<std::string>{"first", "child", "parent 7", "last"}));
}

// A piece whose condition already holds does not wait at all: it runs on within Start.
TEST_F(Task, APieceWhoseConditionHoldsDoesNotWait) {
    bool Gate = true;
    TTask<> Piece = WaitFor(Loop, Gate, Log, "at once");
    Piece.Start();
    EXPECT_TRUE(Piece.Done());
    EXPECT_EQ(Log, (std::vector<std::string>{"at once"}));
}

// Destroyed while it waits, alone or inside the piece that awaits it: the loop neither asks its
// condition (which reads the gone frame's state) nor resumes it. Under AddressSanitizer either
// would be a use after free; elsewhere the log would show the gone piece going on.
TEST_F(Task, APieceDestroyedWhileItWaitsLeavesNothingBehind) {
    bool Gate = false;
    auto Gone = std::make_unique<bool>(false);
    {
        std::optional<TTask<>> Alone = WaitFor(Loop, *Gone, Log, "gone alone");
        std::optional<TTask<>> Outer = Parent(Loop, *Gone, Log);
        Alone->Start();
        Outer->Start();
        ASSERT_FALSE(Alone->Done());
        ASSERT_FALSE(Outer->Done());
    }
    Gone.reset();
    TTask<> Kept = WaitFor(Loop, Gate, Log, "kept");
    QTimer::singleShot(0, [&Gate] { Gate = true; });
    Loop.Drive(Loop.All({&Kept}));
    EXPECT_EQ(Log, (std::vector<std::string>{"kept"}));
}

TTask<int> Fails(TTaskLoop& Loop, const bool& Gate) {
    co_await Loop.Until([&Gate] { return Gate; });
    throw std::runtime_error("broken");
}

TTask<std::string> Catches(TTaskLoop& Loop, const bool& Gate) {
    try {
        co_await Fails(Loop, Gate);
    } catch (const std::runtime_error& Error) {
        co_return std::string("caught ") + Error.what();
    }
    co_return "nothing thrown";
}

// What a piece throws after it waited comes out where it is awaited, and out of Drive for a
// piece that nobody awaits.
TEST_F(Task, AFailureReachesTheAwaiter) {
    bool Gate = false;
    QTimer::singleShot(0, [&Gate] { Gate = true; });
    EXPECT_EQ(Loop.Drive(Catches(Loop, Gate)), "caught broken");
    EXPECT_THROW(Loop.Drive(Fails(Loop, Gate)), std::runtime_error);
}

// A posted event that was waiting when the piece yielded has been dispatched when it goes on.
TEST_F(Task, AYieldLetsTheWaitingEventsThrough) {
    bool Delivered = false;
    QTimer::singleShot(0, [&Delivered] { Delivered = true; });
    bool SeenAfterYield = false;
    const auto Piece = [](TTaskLoop& L, bool& Seen, const bool& Flag) -> TTask<> {
        co_await L.Yield();
        Seen = Flag;
    };
    Loop.Drive(Piece(Loop, SeenAfterYield, Delivered));
    EXPECT_TRUE(SeenAfterYield);
}

// Work elsewhere: its failure reaches the awaiter; a stop cancels it and the piece still waits
// for the thread to end before it goes on.
TEST_F(Task, WorkElsewhereIsAwaitedAndCancelledByAStop) {
    EXPECT_THROW(Loop.Drive(Loop.Elsewhere([] { throw std::runtime_error("scan"); })),
                 std::runtime_error);

    std::atomic<bool> Cancelled{false};
    std::atomic<bool> Returned{false};
    bool Stop = false;
    QTimer::singleShot(10, [&Stop] { Stop = true; });
    Loop.Drive(Loop.Elsewhere(
        [&] {
            while (!Cancelled.load()) {
                std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(20ms);
            Returned.store(true);
        },
        [&Stop] { return Stop; }, [&Cancelled] { Cancelled.store(true); }));
    EXPECT_TRUE(Cancelled.load());
    EXPECT_TRUE(Returned.load());
}

} // namespace
