// Reset from another thread while a request runs, as the stall watchdog does it.

#include "GzipBomb.h"
#include "VisitorTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "visitor/UVisitor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The socket layer makes a wake-up descriptor for every socket right after the socket itself,
// before the socket is the client's own: the one moment at which a Reset could find nothing to
// close. The test below delivers its Reset exactly then, through this wrapper of the C library's
// eventfd, which runs the armed action once, on the armed thread, and then makes the descriptor.
namespace {
std::mutex WakeHookLock;
std::function<void()> WakeHook;
std::thread::id WakeHookThread;
} // namespace

extern "C" int eventfd(unsigned int Initial, int Flags) noexcept {
    using TEventFd = int (*)(unsigned int, int);
    static const auto real = reinterpret_cast<TEventFd>(::dlsym(RTLD_NEXT, "eventfd"));
    std::function<void()> hook;
    {
        const std::lock_guard guard(WakeHookLock);
        if (WakeHook && WakeHookThread == std::this_thread::get_id()) {
            hook = std::move(WakeHook);
            WakeHook = nullptr;
        }
    }
    if (hook) {
        hook();
    }
    return real(Initial, Flags);
}

namespace {

using ::testing::IsEmpty;
using TServer = TLoopbackServer;
using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A watchdog for one request that starts counting when the request itself arms it (from an
// event handler, at the start of the phase under test), then waits Delay and resets the
// visitor from its own thread, as the window's watchdog does.
class TArmedReset {
public:
    // Without a Delay it only records when it was armed.
    TArmedReset(TVisitor& Visitor, std::optional<std::chrono::microseconds> Delay)
        : FThread([this, &Visitor, Delay] {
              std::unique_lock lock(FLock);
              FChanged.wait(lock, [this] { return FArmed.has_value() || FFinished; });
              if (!FArmed || !Delay) {
                  return;
              }
              lock.unlock();
              std::this_thread::sleep_for(*Delay);
              const auto at = TClock::now();
              Visitor.Reset();
              lock.lock();
              FResetAt = at;
          }) {}
    ~TArmedReset() { Finish(); }
    TArmedReset(const TArmedReset&) = delete;
    TArmedReset& operator=(const TArmedReset&) = delete;

    void Arm() {
        {
            std::lock_guard guard(FLock);
            if (!FArmed) {
                FArmed = TClock::now();
            }
        }
        FChanged.notify_all();
    }
    // Waits for the Reset, if the request armed it.
    void Finish() {
        {
            std::lock_guard guard(FLock);
            FFinished = true;
        }
        FChanged.notify_all();
        if (FThread.joinable()) {
            FThread.join();
        }
    }
    std::optional<TClock::time_point> ArmedAt() {
        std::lock_guard guard(FLock);
        return FArmed;
    }
    std::optional<TClock::time_point> ResetAt() {
        std::lock_guard guard(FLock);
        return FResetAt;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::optional<TClock::time_point> FArmed;
    std::optional<TClock::time_point> FResetAt;
    bool FFinished{false};
    std::thread FThread;
};

// What a given-up request must leave behind: the idle state, whatever it had read.
void ExpectGivenUp(const TVisitor& V) {
    EXPECT_TRUE(V.Aborted());
    EXPECT_FALSE(V.Busy());
    EXPECT_EQ(V.StatusCode(), "");
    EXPECT_EQ(V.Headers()->Count(), 0);
    EXPECT_EQ(V.RawBody()->Size(), 0);
    EXPECT_EQ(V.Body()->Size(), 0);
}

TEST(Reset, EndsAWaitOnASilentServerAtOnce) {
    TServer server;
    server.Enqueue({TServer::ReadHead(), TServer::Hold()});
    TVisitor v;
    // The production waits of 30 seconds: only the close can end this request early.
    auto request =
        std::async(std::launch::async, [&] { return v.Get("127.0.0.1:" + server.PortText()); });
    ASSERT_TRUE(server.WaitForConnections(1, 5000));
    std::this_thread::sleep_for(100ms);
    v.Reset();
    ASSERT_EQ(request.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(request.get(), "");
    ExpectGivenUp(v);
}

TEST(Reset, EndsABlockedConnect) {
    TServer server(TServer::TAcceptMode::amNeverAccept);
    ASSERT_TRUE(server.FillBacklog());
    TVisitor v;
    TLineLog log(v);
    auto request =
        std::async(std::launch::async, [&] { return v.Get("127.0.0.1:" + server.PortText()); });
    std::this_thread::sleep_for(200ms);
    v.Reset();
    ASSERT_EQ(request.wait_for(10s), std::future_status::ready);
    ExpectGivenUp(v);
    for (const std::string& line : log.Lines()) {
        EXPECT_NE(line, "[Info] 连接成功.");
    }
}

// A Reset that comes after the request's look at the aborted flag, while its socket is being
// made, still ends the request, and at once: against a listener whose backlog is full, a lost
// Reset would leave the connect waiting for the kernel to give up.
TEST(Reset, WhileTheSocketIsMadeEndsTheRequest) {
    TServer server(TServer::TAcceptMode::amNeverAccept);
    ASSERT_TRUE(server.FillBacklog());
    TVisitor v;
    TLineLog log(v);
    TClock::time_point resetAt;
    auto request = std::async(std::launch::async, [&] {
        {
            const std::lock_guard guard(WakeHookLock);
            WakeHookThread = std::this_thread::get_id();
            WakeHook = [&] {
                // From another thread, as the window's watchdog does it, and over before the
                // socket is made.
                std::thread([&] {
                    resetAt = TClock::now();
                    v.Reset();
                }).join();
            };
        }
        v.Get("http://127.0.0.1:" + server.PortText() + "/");
        return TClock::now();
    });
    if (request.wait_for(1s) != std::future_status::ready) {
        ADD_FAILURE() << "the request outlived the Reset by a second";
        // A second Reset finds the socket and ends the connect.
        v.Reset();
    }
    const TClock::time_point endedAt = request.get();
    {
        const std::lock_guard guard(WakeHookLock);
        EXPECT_FALSE(WakeHook) << "the socket layer made no wake-up descriptor";
        WakeHook = nullptr;
    }
    std::printf("from the Reset to the end of the request: %.1f us\n",
                std::chrono::duration<double, std::micro>(endedAt - resetAt).count());
    ExpectGivenUp(v);
    for (const std::string& line : log.Lines()) {
        EXPECT_NE(line, "[Info] 连接成功.");
    }
}

// A Reset that lands anywhere in the connect, even between the request's look at the aborted
// flag and the making of its socket, ends the request: against a listener whose backlog is
// full, a lost Reset would leave the connect waiting for the kernel to give up. The Reset comes
// at a random moment shortly after the "connecting" line, which the request reports just before
// that look; the gap lasts a few microseconds, hence the many rounds.
TEST(Reset, AtAnyMomentOfTheConnectEndsTheRequest) {
    constexpr int Rounds = 1000;
    TServer server(TServer::TAcceptMode::amNeverAccept);
    ASSERT_TRUE(server.FillBacklog());
    const std::string url = "http://127.0.0.1:" + server.PortText() + "/";
    TVisitor v;
    // The watchdog spins rather than sleeps: a sleep of a few microseconds lasts far longer.
    std::atomic<int> armedRound{-1};
    std::atomic<int> endedRound{-1};
    std::atomic<TClock::rep> armedAt{0};
    bool connected = false;
    v.SetOnNotify([&](TObject*, const std::u16string& Text) {
        if (Text.starts_with(u"[Info] 正在连接到服务器")) {
            armedAt.store(TClock::now().time_since_epoch().count());
            armedRound.fetch_add(1);
        }
        connected = connected || Text == u"[Info] 连接成功.";
    });
    std::vector<TClock::time_point> resetAt(Rounds);
    std::vector<TClock::time_point> endedAt(Rounds);
    std::vector<TClock::duration> offsets(Rounds);
    std::vector<int> outlived;
    std::thread watchdog([&] {
        std::mt19937 rng(21);
        std::uniform_int_distribution<int> offsetNs(0, 60000);
        for (int round = 0; round < Rounds; ++round) {
            while (armedRound.load() < round) {
            }
            const TClock::time_point armed{TClock::duration(armedAt.load())};
            const auto due = armed + std::chrono::nanoseconds(offsetNs(rng));
            while (TClock::now() < due) {
            }
            resetAt[round] = TClock::now();
            v.Reset();
            offsets[round] = resetAt[round] - armed;
            const auto limit = TClock::now() + 1s;
            while (endedRound.load() < round && TClock::now() < limit) {
                std::this_thread::yield();
            }
            if (endedRound.load() < round) {
                outlived.push_back(round);
                // A second Reset finds the socket and ends the connect, so the round can end.
                v.Reset();
            }
            while (endedRound.load() < round) {
                std::this_thread::yield();
            }
        }
    });
    for (int round = 0; round < Rounds; ++round) {
        connected = false;
        v.Get(url);
        endedAt[round] = TClock::now();
        // Read before the round is let go, while the watchdog leaves the visitor alone; the next
        // round's Get waits for the watchdog's Reset to be over before it starts.
        const bool aborted = v.Aborted();
        endedRound.store(round);
        if (!aborted || connected) {
            ADD_FAILURE() << "round " << round << ": aborted " << aborted << ", connected "
                          << connected;
        }
    }
    watchdog.join();
    const auto us = [](TClock::duration Span) {
        return std::chrono::duration<double, std::micro>(Span).count();
    };
    for (const int round : outlived) {
        ADD_FAILURE() << "round " << round << ": the request outlived a Reset "
                      << us(offsets[round]) << " us after the connecting line by a second";
    }
    ExpectGivenUp(v);

    std::vector<TClock::duration> spans;
    for (int round = 0; round < Rounds; ++round) {
        spans.push_back(std::max(endedAt[round] - resetAt[round], TClock::duration::zero()));
    }
    std::sort(spans.begin(), spans.end());
    std::sort(offsets.begin(), offsets.end());
    std::printf("%d rounds, Reset %.1f to %.1f us after the connecting line (median %.1f); from "
                "the Reset to the end of the request: median %.1f us, 99th percentile %.1f us, "
                "slowest %.1f us\n",
                Rounds, us(offsets.front()), us(offsets.back()), us(offsets[Rounds / 2]),
                us(spans[spans.size() / 2]), us(spans[spans.size() * 99 / 100]), us(spans.back()));
}

// When the peer has reset the connection already, the close of a Reset fails, and the error
// event runs on the resetting thread while that Reset is under way. A handler there that starts
// a request gets the busy answer instead of waiting for the Reset around it for ever, and the
// Reset still gives the running request up.
TEST(Reset, WhoseCloseFailsAnswersARequestFromItsErrorHandlerAsBusy) {
    struct TCase {
        const char* Name;
        std::function<std::string(TVisitor&, const std::string&)> Start;
    };
    const TCase cases[] = {
        {"Get", [](TVisitor& V, const std::string& Url) { return V.Get(Url); }},
        {"Post", [](TVisitor& V, const std::string& Url) { return V.Post(Url, "a=1"); }},
        {"Connect",
         [](TVisitor& V, const std::string&) {
             V.Connect();
             return std::string();
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Left behind, not destroyed, should the Reset never end: a thread still uses them.
        auto server = std::make_unique<TServer>();
        auto v = std::make_unique<TVisitor>();
        const std::string url = "http://127.0.0.1:" + server->PortText() + "/";
        // The head, then a reset of the connection while the request sits in its progress
        // handler, so that it notices nothing before the Reset comes.
        server->Enqueue({TServer::ReadHead(),
                         TServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"),
                         TServer::Reset()});
        TLineLog log(*v);
        std::promise<void> inHandler;
        std::promise<void> resetOver;
        std::shared_future<void> resetOverFuture = resetOver.get_future().share();
        v->SetOnProgress([&](TObject*, int64_t Current, int64_t) {
            if (Current == 0) {
                inHandler.set_value();
                resetOverFuture.wait();
            }
        });
        std::thread::id resetter;
        std::optional<std::string> nested;
        v->SetOnSocketError([&](TObject*, int&) {
            if (std::this_thread::get_id() == resetter && !nested) {
                nested = c.Start(*v, url);
            }
        });
        auto request = std::async(std::launch::async, [&] { return v->Get(url); });
        inHandler.get_future().wait();
        ASSERT_TRUE(server->WaitIdle(1, 5000));
        // The reset has reached the client's socket by the time the server's close returned;
        // a moment more for a loaded machine.
        std::this_thread::sleep_for(20ms);

        std::atomic<bool> over{false};
        std::thread watchdog([&] {
            resetter = std::this_thread::get_id();
            v->Reset();
            over.store(true);
        });
        const auto limit = TClock::now() + 5s;
        while (!over.load() && TClock::now() < limit) {
            std::this_thread::sleep_for(1ms);
        }
        if (!over.load()) {
            ADD_FAILURE() << "the Reset waits for the request its error handler started";
            watchdog.detach();
            resetOver.set_value();
            (void)server.release();
            (void)v.release();
            (void)new std::future<std::string>(std::move(request));
            return;
        }
        watchdog.join();
        resetOver.set_value();
        EXPECT_EQ(request.get(), "");
        ASSERT_TRUE(nested.has_value()) << "the close of the Reset did not fail";
        EXPECT_EQ(*nested, "");
        const std::vector<std::string> lines = log.Lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "[Info] 系统忙，请稍后重试。"),
                  lines.end());
        // Refused, the nested request cleared no flag: the Reset's stands.
        ExpectGivenUp(*v);
        EXPECT_EQ(server->ConnectionCount(), 1);
    }
}

// Many requests, each met by one Reset at a random moment: before the request starts, while
// it connects, reads the head, reads the body, decodes, or after it has ended. Every request
// must either finish whole or be given up with nothing left behind; none may hang.
TEST(Reset, AtRandomMomentsNeverRacesTheWorker) {
    const std::string page = SamplePage(48 << 10);
    const std::string gzip = Deflate(page, TDeflateFormat::dfGzip);
    std::string chunked;
    for (size_t at = 0; at < gzip.size(); at += 700) {
        const std::string part = gzip.substr(at, 700);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", part.size());
        chunked += std::string(size) + "\r\n" + part + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const std::string plain =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
    const std::string coded =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" + chunked;

    TServer server;
    server.SetRouter([&](const std::string& Head) {
        const std::string& response = Head.starts_with("GET /gzip") ? coded : plain;
        return TServer::TScript{TServer::SendPieces(response, 2048, 1)};
    });

    TVisitor v;
    TVisitorLimits limits;
    limits.WaitTimeout = 5000;
    v.SetLimits(limits);
    std::atomic<int64_t> received{0};
    v.SetOnProgress([&](TObject*, int64_t Current, int64_t) {
        received.store(Current, std::memory_order_relaxed);
    });

    std::mt19937 rng(20240307);
    std::uniform_int_distribution<int> delayUs(0, 35000);
    int whole = 0;
    int givenUpMidBody = 0;
    for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const auto delay = std::chrono::microseconds(delayUs(rng));
        received.store(0);
        std::thread watchdog([&] {
            std::this_thread::sleep_for(delay);
            v.Reset();
        });
        const auto started = std::chrono::steady_clock::now();
        const std::string path = i % 2 == 0 ? "/plain" : "/gzip";
        const std::string text = v.Get("http://127.0.0.1:" + server.PortText() + path);
        const auto took = std::chrono::steady_clock::now() - started;
        watchdog.join();

        // A request left waiting on a closed connection would sit out a whole wait.
        EXPECT_LT(took, std::chrono::milliseconds(limits.WaitTimeout - 1000));
        EXPECT_FALSE(v.Busy());
        if (text == page) {
            // The request ended before the Reset came, or the Reset came first and the request
            // then ran whole.
            ++whole;
            if (!v.Aborted()) {
                EXPECT_EQ(v.StatusCode(), "200");
                EXPECT_TRUE(v.Body()->View() == page) << v.Body()->Size() << " body bytes";
                EXPECT_FALSE(v.Error());
            }
        } else {
            EXPECT_EQ(text, "");
            EXPECT_TRUE(v.Aborted());
            const int64_t got = received.load();
            if (got > 0 && got < static_cast<int64_t>(plain.size()) / 2) {
                ++givenUpMidBody;
            }
        }
        // A Reset that came after the request started leaves the idle state behind.
        if (v.Aborted()) {
            ExpectGivenUp(v);
        }
    }
    // Both outcomes, and resets in the middle of a body, must actually have been exercised.
    EXPECT_GT(whole, 0);
    EXPECT_GT(givenUpMidBody, 0);
}

// A Reset while the header lines are read and parsed: the request ends as given up, and its head
// leaves nothing behind, neither its cookies nor its framing. A Reset after the head was taken
// leaves the whole head's cookies and framing, never a part of them.
TEST(Reset, DuringHeaderParsingLeavesNothingOfTheHead) {
    constexpr int Cookies = 20000;
    std::string response = "HTTP/1.1 200 OK\r\n";
    std::string all;
    for (int i = 0; i < Cookies; ++i) {
        const std::string pair = "c" + std::to_string(i) + "=" + std::to_string(i % 97);
        response += "Set-Cookie: " + pair + "\r\n";
        all += pair + ";";
    }
    all.pop_back();
    response += "Content-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";
    TServer server;
    server.SetRouter([&](const std::string&) { return TServer::TScript{TServer::Send(response)}; });
    const std::string url = "http://127.0.0.1:" + server.PortText() + "/";

    // One round, with the production waits of 30 seconds. The status line is reported just
    // before the header lines are read and parsed: that line arms the Reset. (The parsing
    // alone takes a fraction of a millisecond, less than a sleeping thread needs to wake up.)
    // Returns how long the head took from the arming on: its reading and parsing, its taking and
    // the storing of its cookies, up to the first progress, which comes before the body.
    auto round = [&](std::optional<std::chrono::microseconds> Delay, TVisitor& V) {
        TArmedReset watchdog(V, Delay);
        V.SetOnNotify([&](TObject*, const std::u16string& Text) {
            if (Text.starts_with(u"HTTP/1.1 200 OK")) {
                watchdog.Arm();
            }
        });
        std::optional<TClock::time_point> headDone;
        V.SetOnProgress([&](TObject*, int64_t, int64_t) {
            if (!headDone) {
                headDone = TClock::now();
            }
        });
        const auto started = TClock::now();
        const std::string text = V.Get(url);
        const auto ended = TClock::now();
        watchdog.Finish();
        // A request left waiting on the closed connection would sit out a whole wait.
        if (const auto resetAt = watchdog.ResetAt(); resetAt && *resetAt < ended) {
            EXPECT_LT(ended - *resetAt, 15s);
        }
        EXPECT_FALSE(V.Busy());
        if (!V.Aborted()) {
            EXPECT_EQ(text, "ok");
        }
        return headDone.value_or(ended) - watchdog.ArmedAt().value_or(started);
    };

    TVisitor whole;
    const auto span = round(std::nullopt, whole);
    EXPECT_EQ(CookieOf(whole.GetRequestText()), all);

    std::mt19937 rng(7);
    // Within the first half of the head's time: the reading and parsing come first, then the
    // storing of the cookies.
    std::uniform_int_distribution<int64_t> delayUs(
        0, std::chrono::duration_cast<std::chrono::microseconds>(span).count() / 2);
    int givenUpWithNothing = 0;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        TVisitor v;
        round(std::chrono::microseconds(delayUs(rng)), v);
        const std::string cookies = CookieOf(v.GetRequestText());
        if (!v.Aborted()) {
            EXPECT_EQ(cookies, all);
            continue;
        }
        ExpectGivenUp(v);
        // All of the head or nothing of it; a fresh visitor's framing is a length of 0.
        if (cookies.empty()) {
            EXPECT_EQ(v.ContentLength(), 0);

            EXPECT_EQ(v.ContentType(), "");
            ++givenUpWithNothing;
        } else {
            EXPECT_EQ(cookies, all);
            EXPECT_EQ(v.ContentLength(), 2);
            EXPECT_EQ(v.ContentType(), "text/plain");
        }
    }
    // The Reset must actually have come before the head was taken.
    EXPECT_GT(givenUpWithNothing, 0);
}

// A Reset while a large gzip body is inflated stops the inflating: the request ends as given
// up long before the inflating would have ended.
TEST(Reset, DuringInflatingStopsIt) {
    const std::string bomb = GzipBomb(512);
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                 std::to_string(bomb.size()) + "\r\n\r\n" + bomb;
    TServer server;
    server.SetRouter([&](const std::string&) { return TServer::TScript{TServer::Send(response)}; });
    const std::string url = "http://127.0.0.1:" + server.PortText() + "/";
    const auto rawSize = static_cast<int64_t>(bomb.size());

    // One round: the progress that completes the raw body arms the Reset, and the decoding
    // starts right after it. Returns how long the request took from the arming on, and from the
    // Reset on when there was one during the request.
    struct TRound {
        TClock::duration FromArming;
        std::optional<TClock::duration> FromReset;
    };
    auto round = [&](std::optional<std::chrono::microseconds> Delay, TVisitor& V) {
        TVisitorLimits limits;
        limits.WaitTimeout = 5000;
        V.SetLimits(limits);
        TArmedReset watchdog(V, Delay);
        V.SetOnProgress([&](TObject*, int64_t Current, int64_t) {
            if (Current == rawSize) {
                watchdog.Arm();
            }
        });
        const auto started = TClock::now();
        // Connect runs the exchange alone, without making a page text of the body afterwards.
        V.SetAddress(url);
        V.Connect();
        const auto ended = TClock::now();
        watchdog.Finish();
        EXPECT_FALSE(V.Busy());
        TRound result{ended - watchdog.ArmedAt().value_or(started), std::nullopt};
        if (const auto resetAt = watchdog.ResetAt(); resetAt && *resetAt < ended) {
            result.FromReset = ended - *resetAt;
        }
        return result;
    };

    TVisitor whole;
    const auto span = round(std::nullopt, whole).FromArming;
    ASSERT_FALSE(whole.Aborted());
    ASSERT_FALSE(whole.Error());
    ASSERT_EQ(whole.Body()->Size(), int64_t{512} << 20);

    std::mt19937 rng(11);
    // Within the first half of the inflating, so that an inflating that went on after the
    // Reset would still have at least half of it ahead.
    std::uniform_int_distribution<int64_t> delayUs(
        0, std::chrono::duration_cast<std::chrono::microseconds>(span).count() / 2);
    int duringInflate = 0;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        TVisitor v;
        const TRound r = round(std::chrono::microseconds(delayUs(rng)), v);
        EXPECT_TRUE(v.Aborted());
        ExpectGivenUp(v);
        if (r.FromReset) {
            ++duringInflate;
            EXPECT_LT(*r.FromReset, span / 2);
        }
    }
    EXPECT_GT(duringInflate, 0);
}

} // namespace
