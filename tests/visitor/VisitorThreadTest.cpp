#include "core/UUtils.h"
#include "platform/CodePage.h"
#include "tests/support/LoopbackServer.h"
#include "visitor/UVisitorThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TServer = TLoopbackServer;

constexpr int CycleCount = 10000;

const std::string BusyLine = "程序正忙，请稍后再试...";

QCoreApplication& TestApp() {
    static int argc = 1;
    static char name[] = "visitor-thread-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

std::string Response(const std::string& Body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Body.size()) +
           "\r\nConnection: close\r\n\r\n" + Body;
}

// "/n" out of "GET /n HTTP/1.1 ...".
std::string TargetOf(const std::string& Head) {
    const size_t start = Head.find(' ') + 1;
    return Head.substr(start, Head.find(' ', start) - start);
}

// Answers every request with its own target as the body, so each cycle's result names the
// request it came from.
TServer::TScript EchoTarget(const std::string& Head) {
    return {TServer::Send(Response(TargetOf(Head)))};
}

std::string BodyOf(const TVisitor& Visitor) {
    return std::string(Visitor.Body()->View());
}

template <typename TPredicate> bool WaitUntil(TPredicate Done, std::chrono::milliseconds Limit) {
    const auto end = std::chrono::steady_clock::now() + Limit;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > end) {
            return Done();
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Ends the test program when a step that a fault would make endless (a lost wake-up, a
// destructor that never returns) outlives its limit; the abort fails the test.
class TDeadline {
public:
    TDeadline(std::chrono::seconds Limit, const char* What)
        : FThread([this, Limit, What] {
              std::unique_lock lock(FLock);
              if (!FCond.wait_for(lock, Limit, [this] { return FDone; })) {
                  std::fprintf(stderr, "stuck: %s did not end within %lld s\n", What,
                               static_cast<long long>(Limit.count()));
                  std::abort();
              }
          }) {}
    ~TDeadline() {
        {
            std::lock_guard lock(FLock);
            FDone = true;
        }
        FCond.notify_all();
        FThread.join();
    }
    TDeadline(const TDeadline&) = delete;
    TDeadline& operator=(const TDeadline&) = delete;

private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FDone{false};
    std::thread FThread;
};

// A loopback port that refuses connections: bound but not listening, so nobody else can take
// the port while the test uses it.
class TRefusingPort {
public:
    TRefusingPort() {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FFd == -1 || ::bind(FFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no loopback port to refuse on");
        }
        FPort = ntohs(address.sin_port);
    }
    ~TRefusingPort() { ::close(FFd); }
    TRefusingPort(const TRefusingPort&) = delete;
    TRefusingPort& operator=(const TRefusingPort&) = delete;

    std::string Address() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }

private:
    int FFd{-1};
    uint16_t FPort{0};
};

enum class TThrowFrom { tfNone, tfNotify, tfDone, tfRequest };

// Records the thread's three events as UTF-8, from whichever thread raises them, and can make
// one of them throw after recording.
class TEventLog {
public:
    explicit TEventLog(TThrowFrom Throwing = TThrowFrom::tfNone) : FThrowing(Throwing) {}

    void Bind(TVisitorThread& Thread) {
        FThread = &Thread;
        Thread.SetOnNotify([this](TObject* Sender, const std::u16string& Text) {
            Add(FNotify, Sender, Text, TThrowFrom::tfNotify);
        });
        Thread.SetOnDone([this](TObject* Sender, const std::u16string& Text) {
            Add(FDone, Sender, Text, TThrowFrom::tfDone);
        });
        Thread.SetOnRequest([this](TObject* Sender, const std::u16string& Text) {
            Add(FRequests, Sender, Text, TThrowFrom::tfRequest);
        });
    }

    std::vector<std::string> Notify() const { return Copy(FNotify); }
    std::vector<std::string> Done() const { return Copy(FDone); }
    std::vector<std::string> Requests() const { return Copy(FRequests); }
    int ForeignSenders() const {
        std::lock_guard guard(FLock);
        return FForeign;
    }

private:
    void Add(std::vector<std::string>& To, TObject* Sender, const std::u16string& Text,
             TThrowFrom Kind) {
        {
            std::lock_guard guard(FLock);
            To.push_back(Utf16ToUtf8(Text));
            if (Sender != FThread) {
                ++FForeign;
            }
        }
        if (Kind == FThrowing) {
            throw std::runtime_error("listener failed");
        }
    }
    std::vector<std::string> Copy(const std::vector<std::string>& From) const {
        std::lock_guard guard(FLock);
        return From;
    }

    const TThrowFrom FThrowing;
    const TVisitorThread* FThread{nullptr};
    mutable std::mutex FLock;
    std::vector<std::string> FNotify;
    std::vector<std::string> FDone;
    std::vector<std::string> FRequests;
    int FForeign{0};
};

// Counts the user events it receives and whether the worker was idle at each.
class TReceiver : public QObject {
public:
    explicit TReceiver(const TVisitorThread& Thread) : FThread(Thread) {}
    int Received{0};
    int ReceivedWhileWorking{0};

protected:
    bool event(QEvent* Event) override {
        if (Event->type() != QEvent::User) {
            return QObject::event(Event);
        }
        ++Received;
        if (!FThread.Idle()) {
            ++ReceivedWhileWorking;
        }
        return true;
    }

private:
    const TVisitorThread& FThread;
};

class VisitorThread : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        PumpMessages(); // whatever an earlier test left behind
    }

    std::string AddressOf(const std::string& Target) const {
        return "http://127.0.0.1:" + Server.PortText() + Target;
    }

    static void AwaitFirstIdle(const TVisitorThread& Thread) {
        ASSERT_TRUE(WaitUntil([&] { return Thread.Idle(); }, 5s));
    }

    static void Run(TVisitorThread& Thread, const std::string& Address) {
        Thread.StartGet(Address);
        Thread.WaitIdle();
    }

    TServer Server;
};

TEST_F(VisitorThread, ManyCyclesEachRunExactlyOnceWithoutALostWakeUp) {
    Server.SetRouter(EchoTarget);
    std::atomic<int> done{0};
    TVisitorThread thread;
    thread.SetOnDone([&](TObject*, const std::u16string&) { ++done; });
    AwaitFirstIdle(thread);

    {
        const TDeadline deadline(300s, "the StartGet/WaitIdle cycles");
        for (int i = 0; i < CycleCount; ++i) {
            std::string target = "/";
            target += std::to_string(i);
            Run(thread, AddressOf(target));
            // A flag left idle would hand back the previous cycle's body.
            ASSERT_EQ(thread.Visitor()->StatusCode(), "200") << "cycle " << i;
            ASSERT_EQ(BodyOf(*thread.Visitor()), target) << "cycle " << i;
        }
    }
    // A wake-up counted twice would run one request more after the last cycle.
    EXPECT_FALSE(Server.WaitForConnections(CycleCount + 1, 300));
    EXPECT_EQ(Server.ConnectionCount(), CycleCount);
    EXPECT_EQ(done.load(), CycleCount);
    EXPECT_TRUE(thread.Idle());
}

TEST_F(VisitorThread, EventsCarryTheReportLinesTheRequestHeadAndThePageText) {
    Server.Enqueue({TServer::ReadHead(), TServer::Send(Response("<p>图片</p>"))});
    TEventLog log;
    TVisitorThread thread;
    log.Bind(thread);
    AwaitFirstIdle(thread);

    Run(thread, AddressOf("/page?id=7"));
    ASSERT_TRUE(Server.WaitIdle(1, 5000));

    EXPECT_EQ(log.Done(), std::vector<std::string>{"<p>图片</p>"});
    ASSERT_EQ(log.Requests().size(), 1u);
    EXPECT_EQ(log.Requests()[0], Server.Received(0));
    EXPECT_EQ(log.Requests()[0].rfind("GET /page?id=7 HTTP/1.1\r\n", 0), 0u);
    const std::vector<std::string> lines = log.Notify();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[Info] 连接成功."), lines.end());
    EXPECT_EQ(lines.back(), "\r\n[Info] OK. Error=False\r\n");
    EXPECT_EQ(log.ForeignSenders(), 0);
}

TEST_F(VisitorThread, AThrowingHandlerDisturbsNeitherItsRequestNorTheNextCycle) {
    const std::pair<TThrowFrom, const char*> cases[] = {
        {TThrowFrom::tfNotify, "OnNotify"},
        {TThrowFrom::tfDone, "OnDone"},
        {TThrowFrom::tfRequest, "OnRequest"},
    };
    Server.SetRouter(EchoTarget);
    for (const auto& [throwing, name] : cases) {
        SCOPED_TRACE(name);
        TEventLog log(throwing);
        TVisitorThread thread;
        log.Bind(thread);
        AwaitFirstIdle(thread);
        for (const std::string target : {"/one", "/two"}) {
            Run(thread, AddressOf(target));
            EXPECT_EQ(thread.Visitor()->StatusCode(), "200");
            EXPECT_EQ(BodyOf(*thread.Visitor()), target);
            EXPECT_FALSE(thread.Visitor()->Error());
        }
        EXPECT_EQ(log.Done(), (std::vector<std::string>{"/one", "/two"}));
        for (const std::string& line : log.Notify()) {
            EXPECT_NE(line.rfind("[ERROR]", 0), 0u) << line;
        }
    }
}

TEST_F(VisitorThread, StartGetDuringACycleIsRefusedNotQueued) {
    Server.SetRouter([](const std::string& Head) {
        const std::string target = TargetOf(Head);
        return TServer::TScript{TServer::Pause(target == "/first" ? 300 : 0),
                                TServer::Send(Response(target))};
    });
    TEventLog log;
    TVisitorThread thread;
    log.Bind(thread);
    AwaitFirstIdle(thread);

    EXPECT_NE(thread.StartGet(AddressOf("/first")), 0u);
    ASSERT_TRUE(Server.WaitForConnections(1, 5000));
    // Refused, and the caller is told so.
    EXPECT_EQ(thread.StartGet(AddressOf("/second")), 0u);
    EXPECT_FALSE(thread.Idle());
    thread.WaitIdle();
    EXPECT_EQ(BodyOf(*thread.Visitor()), "/first");
    EXPECT_EQ(thread.Visitor()->Address(), AddressOf("/first"));
    // Neither the dropped address nor a leftover wake-up starts another request.
    EXPECT_FALSE(Server.WaitForConnections(2, 300));

    Run(thread, AddressOf("/third"));
    EXPECT_EQ(BodyOf(*thread.Visitor()), "/third");
    EXPECT_EQ(Server.ConnectionCount(), 2);
    EXPECT_EQ(log.Done(), (std::vector<std::string>{"/first", "/third"}));
}

// Whether the worker is still starting when StartGet comes is up to the scheduler, so the test
// tries until it has seen the early call. The outcomes differ visibly: a dropped call leaves the
// fresh visitor aborted, while a request that ran against the refusing port clears the flag.
TEST_F(VisitorThread, AStartGetBeforeTheWorkerFirstIdlesIsIgnored) {
    Server.SetRouter(EchoTarget);
    const TRefusingPort refusing;
    bool sawIgnored = false;
    for (int attempt = 0; attempt < 500 && !sawIgnored; ++attempt) {
        std::atomic<int> done{0};
        TVisitorThread thread;
        thread.SetOnDone([&](TObject*, const std::u16string&) { ++done; });
        const uint64_t Ticket = thread.StartGet(refusing.Address());
        thread.WaitIdle();
        if (Ticket != 0) {
            EXPECT_FALSE(thread.Visitor()->Aborted());
            EXPECT_EQ(done.load(), 1);
            continue;
        }
        sawIgnored = true;
        EXPECT_TRUE(thread.Visitor()->Aborted());
        EXPECT_EQ(done.load(), 0);
        EXPECT_TRUE(thread.Visitor()->StatusCode().empty());

        Run(thread, AddressOf("/next"));
        EXPECT_EQ(thread.Visitor()->Address(), AddressOf("/next"));
        EXPECT_EQ(BodyOf(*thread.Visitor()), "/next");
        // The dropped address is not run later either.
        EXPECT_FALSE(WaitUntil([&] { return done.load() > 1; }, 300ms));
        EXPECT_EQ(done.load(), 1);
    }
    EXPECT_TRUE(sawIgnored) << "the worker was always idle before StartGet came";
}

// Cancelled right after the hand-over, whether the worker has begun or not: its own reset at
// the start of the cycle must not wipe the cancel out, or the slow answer would come whole.
TEST_F(VisitorThread, ACancelledTicketEndsItsCycleWhereverItIs) {
    Server.SetDefaultScript(
        {TServer::SendPieces(Response(std::string(200000, 'x')), 4096, 200), TServer::Close()});
    TVisitorThread thread;
    AwaitFirstIdle(thread);
    for (int Round = 0; Round < 20; ++Round) {
        SCOPED_TRACE(Round);
        const uint64_t Ticket = thread.StartGet(AddressOf("/slow"));
        ASSERT_NE(Ticket, 0u);
        EXPECT_EQ(thread.Ticket(), Ticket);
        thread.Cancel(Ticket);
        const auto Start = std::chrono::steady_clock::now();
        thread.WaitIdle();
        EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
        EXPECT_TRUE(thread.Visitor()->Aborted());
        EXPECT_EQ(thread.Visitor()->StatusCode(), "");
    }
}

// A ticket whose cycle is over cancels nothing of the next one.
TEST_F(VisitorThread, AnEarlierTicketCancelsNothing) {
    Server.SetRouter(EchoTarget);
    TVisitorThread thread;
    AwaitFirstIdle(thread);
    const uint64_t First = thread.StartGet(AddressOf("/first"));
    thread.WaitIdle();
    const uint64_t Second = thread.StartGet(AddressOf("/second"));
    ASSERT_GT(Second, First);
    thread.Cancel(First);
    thread.WaitIdle();
    EXPECT_FALSE(thread.Visitor()->Aborted());
    EXPECT_EQ(BodyOf(*thread.Visitor()), "/second");
}

TEST_F(VisitorThread, EveryCycleStartsFromAResetVisitor) {
    Server.SetRouter(EchoTarget);
    const TRefusingPort refusing;
    TVisitorThread thread;
    AwaitFirstIdle(thread);

    Run(thread, AddressOf("/ok"));
    ASSERT_EQ(BodyOf(*thread.Visitor()), "/ok");
    ASSERT_GT(thread.Visitor()->Headers()->Count(), 0);

    Run(thread, refusing.Address());
    const TVisitor& visitor = *thread.Visitor();
    EXPECT_TRUE(visitor.StatusCode().empty());
    EXPECT_EQ(visitor.Body()->Size(), 0);
    EXPECT_EQ(visitor.RawBody()->Size(), 0);
    EXPECT_EQ(visitor.Headers()->Count(), 0);
    EXPECT_FALSE(visitor.Aborted());
    EXPECT_TRUE(visitor.Error());
}

TEST_F(VisitorThread, AnErrorEscapingTheVisitorStillEndsTheCycleIdle) {
    Server.SetRouter(EchoTarget);
    const TRefusingPort refusing;
    TEventLog log;
    TVisitorThread thread;
    log.Bind(thread);
    AwaitFirstIdle(thread);
    // The socket client lets its handlers' exceptions through, and the visitor does not catch
    // them outside the exchange: a failed connect carries this one out of Get.
    thread.Visitor()->SetOnSocketError(
        [](TObject*, int&) { throw std::runtime_error("handler failed"); });

    thread.StartGet(refusing.Address());
    ASSERT_TRUE(WaitUntil([&] { return thread.Idle(); }, 5s));
    thread.WaitIdle();
    const std::vector<std::string> lines = log.Notify();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[ERROR] handler failed"), lines.end());
    EXPECT_FALSE(thread.Visitor()->Busy());

    // The worker lives on.
    thread.Visitor()->SetOnSocketError(nullptr);
    Run(thread, AddressOf("/after"));
    EXPECT_EQ(BodyOf(*thread.Visitor()), "/after");
}

TEST_F(VisitorThread, DestroyingAnIdleWorkerRunsNoRequest) {
    TEventLog log;
    auto thread = std::make_unique<TVisitorThread>();
    log.Bind(*thread);
    AwaitFirstIdle(*thread);
    {
        const TDeadline deadline(10s, "the destruction of an idle worker");
        thread.reset();
    }
    EXPECT_TRUE(log.Notify().empty());
    EXPECT_TRUE(log.Done().empty());
    EXPECT_EQ(Server.ConnectionCount(), 0);
}

TEST_F(VisitorThread, DestroyingAWorkingThreadWaitsForItsRequestToEnd) {
    Server.Enqueue({TServer::ReadHead(), TServer::Hold()});
    TEventLog log;
    auto thread = std::make_unique<TVisitorThread>();
    log.Bind(*thread);
    TVisitorLimits limits;
    limits.WaitTimeout = 300;
    thread->Visitor()->SetLimits(limits);
    AwaitFirstIdle(*thread);

    thread->StartGet(AddressOf("/silent"));
    // Once the head is out, the worker sits in the exchange's wait for the status line.
    ASSERT_TRUE(WaitUntil([&] { return !log.Requests().empty(); }, 5s));
    {
        const TDeadline deadline(20s, "the destruction of a working thread");
        thread.reset();
    }
    EXPECT_EQ(log.Done().size(), 1u);
    const std::vector<std::string> lines = log.Notify();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "\r\n[Info] OK. Error=True\r\n");
}

// The stall watchdog lives on the waiting thread: its timer must fire inside WaitIdle, and its
// Reset must end the request under the worker.
TEST_F(VisitorThread, WaitIdleDeliversTheWaitingThreadsEvents) {
    Server.Enqueue({TServer::ReadHead(), TServer::Hold()});
    std::atomic<bool> sent{false};
    TVisitorThread thread;
    thread.SetOnRequest([&](TObject*, const std::u16string&) { sent = true; });
    // Long enough that the request outlasts the watchdog, short enough that a WaitIdle that
    // never delivers the timer still ends.
    TVisitorLimits limits;
    limits.WaitTimeout = 3000;
    thread.Visitor()->SetLimits(limits);
    AwaitFirstIdle(thread);

    TReceiver receiver(thread);
    bool resetByWatchdog = false;
    QTimer watchdog;
    watchdog.setInterval(10);
    watchdog.callOnTimeout([&] {
        if (sent) {
            thread.Visitor()->Reset();
            resetByWatchdog = true;
            watchdog.stop();
        }
    });
    watchdog.start();
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));

    thread.StartGet(AddressOf("/stalled"));
    thread.WaitIdle();
    EXPECT_EQ(receiver.Received, 1);
    EXPECT_EQ(receiver.ReceivedWhileWorking, 1);
    EXPECT_TRUE(resetByWatchdog);
    EXPECT_TRUE(thread.Visitor()->Aborted());
    EXPECT_TRUE(thread.Visitor()->StatusCode().empty());
}

TEST_F(VisitorThread, WaitIdleOnAnIdleWorkerDeliversNothing) {
    TVisitorThread thread;
    AwaitFirstIdle(thread);
    TReceiver receiver(thread);
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));

    thread.WaitIdle();
    EXPECT_EQ(receiver.Received, 0);
    PumpMessages();
    EXPECT_EQ(receiver.Received, 1);
}

// The visitor is busy only while some other thread drives it. The worker then reports the busy
// line once, however long the other driver takes, and runs its request when the visitor is
// free again.
TEST_F(VisitorThread, ABusyVisitorDefersTheCycleUntilItIsFree) {
    Server.Enqueue({TServer::ReadHead(), TServer::Hold()});
    Server.Enqueue({TServer::ReadHead(), TServer::Send(Response("/after"))});
    std::mutex lock;
    std::vector<std::string> lines;
    std::thread::id worker;
    std::atomic<bool> busySeen{false};
    std::atomic<bool> otherDriverDone{false};
    TVisitorThread thread;
    thread.SetOnNotify([&](TObject*, const std::u16string& Text) {
        const std::string line = Utf16ToUtf8(Text);
        bool hold = false;
        {
            std::lock_guard guard(lock);
            lines.push_back(line);
            if (line == BusyLine) {
                worker = std::this_thread::get_id();
                busySeen = true;
            } else {
                hold = line.rfind("RemoteHost: ", 0) == 0 && worker == std::this_thread::get_id();
            }
        }
        // The busy flag drops a little before the other driver has let go of the visitor;
        // the worker's own request waits here until that driver has returned.
        if (hold) {
            WaitUntil([&] { return otherDriverDone.load(); }, 10s);
        }
    });
    TVisitorLimits limits;
    limits.WaitTimeout = 500;
    thread.Visitor()->SetLimits(limits);
    AwaitFirstIdle(thread);

    std::jthread otherDriver([&] { thread.Visitor()->Get(AddressOf("/held")); });
    ASSERT_TRUE(WaitUntil([&] { return thread.Visitor()->Busy(); }, 5s));
    thread.StartGet(AddressOf("/after"));
    ASSERT_TRUE(WaitUntil([&] { return busySeen.load(); }, 5s));
    otherDriver.join();
    otherDriverDone = true;
    thread.WaitIdle();

    EXPECT_EQ(thread.Visitor()->StatusCode(), "200");
    EXPECT_EQ(BodyOf(*thread.Visitor()), "/after");
    EXPECT_EQ(Server.ConnectionCount(), 2);
    std::lock_guard guard(lock);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), BusyLine), 1);
}

} // namespace
