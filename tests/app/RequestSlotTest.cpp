// A request slot on its own: a give-up ends the request whenever it comes.

#include "app/URequestSlot.h"
#include "core/UWait.h"
#include "tests/app/AppTestSupport.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;
using TServer = TLoopbackServer;

// Given up right after it was handed over, before the worker has begun it: the worker's own
// start would wipe out a single Reset, and the picture would take its ten seconds.
TEST(RequestSlot, AGiveUpBeforeTheWorkerBeginsStillEndsTheRequest) {
    GuiApp();
    TServer Server;
    Server.SetDefaultScript(
        {TServer::SendPieces(HttpOk("image/jpeg", RandomBytes(200000, 5)), 4096, 200),
         TServer::Close()});
    TRequestSlot Slot([](TRequestSlot&) {}, [](TRequestSlot&) {},
                      [](TRequestSlot&, const TProgressEvent&) {});
    TWaker Waker;
    Slot.Thread().SetOwnerWaker(&Waker);
    const auto Idle = [&Slot] { return Slot.Thread().Idle(); };
    PumpUntil(Waker, Idle);
    for (int Round = 0; Round < 5; ++Round) {
        SCOPED_TRACE(Round);
        Slot.GivenUp = false;
        Slot.Thread().StartGet("http://127.0.0.1:" + Server.PortText() + "/a.jpg");
        Slot.GiveUp();
        const auto Start = std::chrono::steady_clock::now();
        PumpUntil(Waker, Idle);
        // Only a request left running is caught here.
        EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
        EXPECT_TRUE(Slot.Visitor().Aborted());
        EXPECT_EQ(Slot.Visitor().StatusCode(), "");
    }
}

} // namespace
