#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A scriptable TCP server for tests, listening on 127.0.0.1 at a port the system assigns.
//
// Every accepted connection runs a script of steps on a thread of its own. Its script is taken,
// in this order of preference:
//   1. from the router, if one is set: the server first reads the request head (up to and
//      including the blank line "\r\n\r\n", or what came before the peer closed) and passes it
//      to the router, which returns the script (so a test can serve "/page" and "/a.jpg");
//   2. from the queue, one script per connection in the order the connections were accepted;
//   3. otherwise the default script, which closes the connection at once (as by the step Close)
//      unless SetDefaultScript changed it.
//
// Steps:
//   Send(bytes)                     send the bytes;
//   SendPieces(bytes, size, pause)  send them in pieces of `size` bytes, pausing `pause` ms
//                                   between pieces;
//   Pause(ms)                       wait;
//   ReadHead()                      read until the bytes received on this connection contain
//                                   "\r\n\r\n" (or the peer closes);
//   NextHead()                      read until they hold one request head more than when the
//                                   last ReadHead or NextHead ended (or the peer closes): the
//                                   next request over a kept-alive connection;
//   Hold()                          stay silent, recording what arrives, until the server is
//                                   destroyed or the peer closes;
//   Close()                         orderly close: FIN first, then the server keeps reading (and
//                                   recording) until the peer closes, so the peer never sees a
//                                   reset for bytes the server had not read;
//   Reset()                         abortive close (SO_LINGER 0): the peer sees a reset.
// A script that ends without Close or Reset is closed as by Close; steps after either are
// ignored; a send to a peer that has gone ends the script.
//
// Every byte a connection received is recorded, in accept order, and can be read at any time
// from any thread; WaitIdle waits until the given number of connections have come and finished
// their scripts, after which their records are complete. The destructor stops every connection at
// once and joins all threads.
//
// A responder, when one is set, takes precedence over both: the connection then carries request
// after request, as a kept-alive one does. The server reads each request head and sends the
// responder's answer to it; an empty answer, or the peer's close, ends the connection as Close
// does.
//
// In the mode amNeverAccept no connection is ever accepted: the listen queue holds one
// connection, which completes its handshake and then hears nothing; FillBacklog takes that
// place, after which every further connect hangs until the server is destroyed.
class TLoopbackServer {
public:
    struct TStep {
        enum TKind { skSend, skPause, skReadHead, skHold, skClose, skReset, skNextHead };
        TKind Kind{skClose};
        std::string Bytes;
        size_t PieceSize{0};
        int PauseMs{0};
    };
    using TScript = std::vector<TStep>;
    using TRouter = std::function<TScript(const std::string& Head)>;
    using TResponder = std::function<std::string(const std::string& Head)>;
    enum class TAcceptMode { amAccept, amNeverAccept };

    static TStep Send(std::string Bytes);
    static TStep SendPieces(std::string Bytes, size_t PieceSize, int PauseMs);
    static TStep Pause(int Ms);
    static TStep ReadHead();
    static TStep NextHead();
    static TStep Hold();
    static TStep Close();
    static TStep Reset();

    explicit TLoopbackServer(TAcceptMode Mode = TAcceptMode::amAccept);
    ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    uint16_t Port() const { return FPort; }
    // The port as decimal text, as a socket client's RemotePort wants it.
    std::string PortText() const { return std::to_string(FPort); }

    void Enqueue(TScript Script);
    void SetRouter(TRouter Router);
    void SetResponder(TResponder Responder);
    void SetDefaultScript(TScript Script);

    // Connections accepted so far.
    int ConnectionCount() const;
    // The bytes connection Index (0-based, accept order) has received so far.
    std::string Received(int Index) const;
    bool WaitForConnections(int Count, int TimeOutMs) const;
    // True once at least Count connections have been accepted and every accepted connection
    // has finished its script. (A connection the kernel has completed may not be accepted yet,
    // so the count says what to wait for.)
    bool WaitIdle(int Count, int TimeOutMs) const;

    // amNeverAccept only: occupies the listen queue; false if a connect still completed.
    bool FillBacklog();

private:
    void AcceptLoop();
    void Serve(int Fd, int Index);
    void RunScript(int Fd, int Index, const TScript& Script);
    // Waits up to TimeOutMs (negative: no limit) for bytes and records them: 1 when some came,
    // 0 on time-out, -1 when the peer closed, failed or the server stops.
    int ReadSome(int Fd, int Index, int TimeOutMs);
    bool SendAll(int Fd, const std::string& Bytes);
    // Sleeps, returning false at once when the server stops.
    bool Sleep(int Ms) const;
    bool HeadComplete(int Index) const;
    // The request heads connection Index has received whole so far.
    size_t HeadCount(int Index) const;
    // Reads until connection Index holds Count heads; false when the peer closed first.
    bool ReadHeads(int Fd, int Index, size_t Count);
    void Respond(int Fd, int Index, const TResponder& Responder);
    void Linger(int Fd, int Index);

    uint16_t FPort{0};
    int FListenFd{-1};
    int FStopFd{-1};
    std::vector<int> FFillers;
    std::thread FAcceptThread;

    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::deque<TScript> FQueue;
    TRouter FRouter;
    TResponder FResponder;
    TScript FDefaultScript;
    std::vector<std::string> FReceived;
    int FRunning{0};
    struct TConnection {
        std::thread Thread;
        bool Done{false};
    };
    // Finished connections are joined as new ones come, so a long test does not pile them up.
    std::list<TConnection> FConnections;
};
