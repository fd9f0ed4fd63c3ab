// The DevTools session on its own over a socket pair: how messages are framed, matched to their
// calls and handed to event handlers, whatever the pieces the bytes arrive in.

#include "render/UDevToolsSession.h"

#include <QJsonArray>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = TDevToolsSession::TClock;

// Stands in for the pipes to the browser: the session reads and writes on Ours, and the tests play
// the browser on the other end. Both descriptors are closed at the end, whichever are still open.
struct TSocketPair {
    int Ours{-1};
    int Browser{-1};
    TSocketPair() {
        int Fds[2];
        // Non-blocking, so a test that reads the browser's end gets an error back when nothing is
        // there and does not hang.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, Fds), 0);
        Ours = Fds[0];
        Browser = Fds[1];
    }
    ~TSocketPair() {
        for (const int Fd : {Ours, Browser}) {
            if (Fd >= 0) {
                ::close(Fd);
            }
        }
    }
    void Put(std::string_view Bytes) const {
        // A failed ASSERT in a helper returns from the helper only; the test itself goes on.
        ASSERT_EQ(::write(Browser, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
    }
    void CloseBrowser() {
        ::close(Browser);
        // Marks the end as closed so that the destructor does not close the number again, which
        // might belong to another file by then.
        Browser = -1;
    }
};

// Builds a reply as it travels: Answer(1, 2) is {"id":1,"result":{"value":2}} and one NUL byte,
// which ends the message. The NUL is added as a string of length 1 because appending the literal
// "\0" would add nothing.
std::string Answer(int Id, int Value) {
    return R"({"id":)" + std::to_string(Id) + R"(,"result":{"value":)" + std::to_string(Value) +
           "}}" + std::string(1, '\0');
}

// The sessionId reaches the handler as its second argument, so an event named "a" is logged as
// "a@S".
std::string Event(const std::string& Name) {
    return R"({"method":"Test.event","params":{"name":")" + Name + R"("},"sessionId":"S"})" +
           std::string(1, '\0');
}

// A session with two calls waiting and a log of the events it saw.
struct TSessionFixture {
    // Declared before Session and so destroyed after it: the descriptors stay open as long as the
    // session exists.
    TSocketPair Pair;
    TDevToolsSession Session;
    std::vector<std::string> Events;
    int First{0};
    int Second{0};
    explicit TSessionFixture(qsizetype MaxMessage = TDevToolsSession::DefaultMaxMessage)
        : Session(Pair.Ours, Pair.Ours, -1, nullptr, MaxMessage) {
        Session.On("Test.event", [this](const QJsonObject& Params, const QString& Source) {
            Events.push_back(Params.value("name").toString().toStdString() + "@" +
                             Source.toStdString());
        });
        // Send returns the id by which the answer is found and Wait collects it. The limit of 5 s
        // turns a lost answer into a failure instead of a test that hangs.
        First = Session.Send("Test.first", {}, {}, TClock::now() + 5s);
        Second = Session.Send("Test.second", {}, {}, TClock::now() + 5s);
    }
    // The fallback of -1 differs from the values the tests send, so a result without a number
    // cannot pass for a right one.
    int ValueOf(int Id) {
        const TCallResult Result = Session.Wait(Id);
        EXPECT_EQ(Result.State, TCallState::csAnswered);
        return Result.Result().value("value").toInt(-1);
    }
};

// Answers out of order, an answer to an id nobody asked for and events between them.
std::string Stream(const TSessionFixture& F) {
    // The second call is answered before the first, so matching by order would mix them up, and id
    // 999 must be dropped without failing the session.
    return Event("a") + Answer(F.Second, 2) + Answer(999, 9) + Event("b") + Answer(F.First, 1) +
           Event("c");
}

TEST(DevToolsSessionTest, FramesMessagesWhereverTheBytesAreSplit) {
    // The stream contains ids that Send gave out, so a throwaway fixture is needed to measure it.
    const size_t Length = [] {
        const TSessionFixture F;
        return Stream(F).size();
    }();
    // Both ends are included: at 0 the first part is empty, at Length the second one is.
    for (size_t Split = 0; Split <= Length; ++Split) {
        SCOPED_TRACE("split at " + std::to_string(Split));
        TSessionFixture F;
        const std::string Bytes = Stream(F);
        F.Pair.Put(Bytes.substr(0, Split));
        // With the present time as its limit, Pump handles what has arrived and does not wait for
        // more. This leaves the session holding a partial message for most splits.
        F.Session.Pump(TClock::now());
        F.Pair.Put(Bytes.substr(Split));
        EXPECT_EQ(F.ValueOf(F.First), 1);
        EXPECT_EQ(F.ValueOf(F.Second), 2);
        // Event "c" comes after the last answer, so Wait may return before it was handled; this
        // picks it up.
        F.Session.Pump(TClock::now());
        EXPECT_EQ(F.Events, (std::vector<std::string>{"a@S", "b@S", "c@S"}));
        EXPECT_FALSE(F.Session.Failed());
        EXPECT_EQ(F.Session.PendingCalls(), 0u);
    }
}

TEST(DevToolsSessionTest, FramesMessagesThatComeOneByteAtATime) {
    TSessionFixture F;
    for (const char Byte : Stream(F)) {
        F.Pair.Put(std::string_view(&Byte, 1));
        F.Session.Pump(TClock::now());
    }
    // The events were handed out by Pump alone, before any Wait. The answers were kept meanwhile
    // and are collected below, in the opposite order to the sending.
    EXPECT_EQ(F.Events, (std::vector<std::string>{"a@S", "b@S", "c@S"}));
    EXPECT_EQ(F.ValueOf(F.Second), 2);
    EXPECT_EQ(F.ValueOf(F.First), 1);
}

TEST(DevToolsSessionTest, EventsAreHandledWhileACallWaits) {
    TSessionFixture F;
    std::vector<std::string> SeenWhileWaiting;
    F.Session.On("Page.javascriptDialogOpening", [&](const QJsonObject&, const QString&) {
        // Answering from inside the handler is what keeps a dialog from holding the call.
        F.Session.Post("Page.handleJavaScriptDialog", {{"accept", false}}, {});
        // The copy shows what had been handled when the dialog event came in: "a" was sent ahead
        // of it and must be there already.
        SeenWhileWaiting = F.Events;
    });
    F.Pair.Put(Event("a") + R"({"method":"Page.javascriptDialogOpening","params":{}})" +
               std::string(1, '\0'));
    // The browser answers the first call only once the dialog was dealt with.
    std::string Requests;
    const auto Start = TClock::now();
    // Pumps and reads in turns until the reply to the dialog arrives. The two calls of the fixture
    // come through the same socket and a request may arrive in pieces, so the text is collected
    // and searched by name.
    while (Requests.find("handleJavaScriptDialog") == std::string::npos &&
           TClock::now() < Start + 5s) {
        F.Session.Pump(TClock::now() + 10ms);
        char Block[4096];
        const ssize_t Got = ::read(F.Pair.Browser, Block, sizeof Block);
        if (Got > 0) {
            Requests.append(Block, static_cast<size_t>(Got));
        }
    }
    ASSERT_NE(Requests.find("handleJavaScriptDialog"), std::string::npos);
    EXPECT_EQ(SeenWhileWaiting, std::vector<std::string>{"a@S"});
    F.Pair.Put(Answer(F.First, 1));
    EXPECT_EQ(F.ValueOf(F.First), 1);
}

TEST(DevToolsSessionTest, EachCallKeepsItsOwnTimeLimit) {
    TSocketPair Pair;
    TDevToolsSession Session(Pair.Ours, Pair.Ours, -1, nullptr);
    // The two limits lie far apart, so the bound of 2 s below shows that Wait kept to the 50 ms of
    // its own call and not to the 5 s of the other.
    const int Short = Session.Send("Test.short", {}, {}, TClock::now() + 50ms);
    const int Long = Session.Send("Test.long", {}, {}, TClock::now() + 5s);
    const auto Start = TClock::now();
    EXPECT_EQ(Session.Wait(Short).State, TCallState::csTimedOut);
    EXPECT_LT(TClock::now() - Start, 2s);
    // The answer to the call given up is dropped; the other call still gets its own.
    Pair.Put(Answer(Short, 1) + Answer(Long, 2));
    const TCallResult Result = Session.Wait(Long);
    ASSERT_EQ(Result.State, TCallState::csAnswered);
    EXPECT_EQ(Result.Result().value("value").toInt(), 2);
    EXPECT_FALSE(Session.Failed());
    // The call that timed out is no longer pending, and its late answer has not brought it back.
    EXPECT_EQ(Session.PendingCalls(), 0u);
}

TEST(DevToolsSessionTest, AClosedPipeFailsEveryPendingCallAtOnce) {
    TSessionFixture F;
    // With a limit of 60 s, a return within 5 s can only come from the closed socket.
    const int Third = F.Session.Send("Test.third", {}, {}, TClock::now() + 60s);
    // Written before the close, so the bytes can still be read after it and must be kept for their
    // call.
    F.Pair.Put(Answer(F.Second, 2));
    F.Pair.CloseBrowser();
    const auto Start = TClock::now();
    EXPECT_EQ(F.Session.Wait(Third).State, TCallState::csFailed);
    EXPECT_LT(TClock::now() - Start, 5s);
    EXPECT_EQ(F.Session.Failure(), TSessionFailure::sfPipeClosed);
    EXPECT_EQ(F.Session.Wait(F.First).State, TCallState::csFailed);
    // An answer that came before the close is still its call's.
    EXPECT_EQ(F.Session.Wait(F.Second).State, TCallState::csAnswered);
    // After the failure no call is accepted any more, and 0 is returned in place of an id.
    EXPECT_EQ(F.Session.Send("Test.later", {}, {}, TClock::now() + 1s), 0);
}

TEST(DevToolsSessionTest, BadMessagesFailTheSession) {
    // Each case is sent as the first thing the session reads. The last one carries over 4096 bytes
    // against a bound of 1024, so it must be refused before the message is complete.
    const struct {
        const char* Name;
        qsizetype MaxMessage;
        std::string Bytes;
    } Cases[] = {
        {"not JSON", 1024, std::string("{oops") + '\0'},
        {"an array", 1024, std::string("[1,2]") + '\0'},
        // No NUL ever comes: the bound counts the message while it grows.
        {"past the size bound", 1024,
         R"({"method":"Test.event","params":{"pad":")" + std::string(4096, 'x')},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TSessionFixture F(Case.MaxMessage);
        F.Pair.Put(Case.Bytes);
        EXPECT_EQ(F.Session.Wait(F.First).State, TCallState::csFailed);
        EXPECT_EQ(F.Session.Failure(), TSessionFailure::sfBadMessage);
        // Wait has taken away the first call only. The second failed as well but counts as pending
        // until its own Wait collects the result.
        EXPECT_EQ(F.Session.PendingCalls(), 1u);
        EXPECT_EQ(F.Session.Wait(F.Second).State, TCallState::csFailed);
    }
}

} // namespace
