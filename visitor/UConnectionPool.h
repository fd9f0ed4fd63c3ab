#pragma once

#include "net/TlsSessionCache.h"
#include "net/USockets.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Where a kept connection may carry a request again: the same scheme, host name and port.
struct TOrigin {
    std::string Scheme;
    std::string Host;
    int Port{0};
    bool operator==(const TOrigin&) const = default;
};

// The kept-alive connections of one run, shared by the visitors of its workers. A request takes
// an idle connection of its origin or opens one; after a whole answer that the server did not end
// with the connection, the visitor parks the connection here for the next request. Idle
// connections close after IdleTime, and CloseAll closes every one at once: the idle ones, the
// ones that carry a request then (which ends that request as a cut connection) and, when they come
// back, the ones that were taken before it. The TLS sessions of the run's connections are kept
// here as well, per host name and port.
//
// A run makes one pool when it fetches several pictures at once, gives it to each worker's
// visitor with SetConnectionPool, and asks each visitor for its pictures as before. To stop, it
// resets every visitor and then calls CloseAll; at its end it calls CloseAll and lets the pool go.
//
// Every member may be called from any thread at any time.
class TConnectionPool {
public:
    // A connection taken for one request: null when none was idle, and the request opens one.
    struct TTaken {
        std::unique_ptr<TSocketConnection> Connection;
        // The requests it has carried so far.
        int Requests{0};
    };

    explicit TConnectionPool(std::chrono::milliseconds IdleTime = std::chrono::seconds(4));
    ~TConnectionPool();
    TConnectionPool(const TConnectionPool&) = delete;
    TConnectionPool& operator=(const TConnectionPool&) = delete;

    // The newest idle connection of Origin that can carry a request; the others that lay idle
    // there and cannot (the server closed them) are closed on the way.
    TTaken Take(const TOrigin& Origin);
    // Keeps Connection idle for the next request to Origin, unless CloseAll came after Since
    // (the Epoch() read before the connection was taken or opened): then it is closed.
    void Park(const TOrigin& Origin, std::unique_ptr<TSocketConnection> Connection, int Requests,
              uint64_t Since);
    // Counts CloseAll calls; read it before taking or opening a connection.
    uint64_t Epoch() const;
    // Marks Client as carrying a request over a connection of this pool until Withdraw, so that
    // CloseAll closes it as well. Returns the Epoch() of that moment: a client that CloseAll
    // could not reach yet (its connect was not under way) finds it changed once connected.
    uint64_t Enlist(TSocketClient* Client);
    // Ends the mark; waits while a CloseAll is closing the enlisted clients.
    void Withdraw(TSocketClient* Client);
    // Closes every idle connection and every enlisted client, and refuses the connections taken
    // before the call when they come back.
    void CloseAll();

    const std::shared_ptr<TTlsSessionCache>& TlsSessions() const { return FTlsSessions; }
    // Idle connections held now.
    int IdleCount() const;

private:
    struct TIdle {
        TOrigin Origin;
        std::unique_ptr<TSocketConnection> Connection;
        int Requests{0};
        std::chrono::steady_clock::time_point Until;
    };

    void Sweep();

    const std::chrono::milliseconds FIdleTime;
    const std::shared_ptr<TTlsSessionCache> FTlsSessions{std::make_shared<TTlsSessionCache>()};
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    // Oldest first; a take looks from the newest end.
    std::vector<TIdle> FIdle;
    std::vector<TSocketClient*> FEnlisted;
    uint64_t FEpoch{0};
    int FClosing{0};
    bool FStopping{false};
    // Closes the idle connections whose time has run out.
    std::thread FSweeper;
};
