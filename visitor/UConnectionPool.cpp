/*
 * Idle connections sit in one list under FLock, oldest first, and ownership moves with them: Take
 * hands one out, Park puts it back, and a sweeper thread drops those whose time has run out.
 * CloseAll raises FEpoch, which Park compares with the number its caller read earlier, so a
 * connection that was out during a CloseAll is not kept. Connections are destroyed after the lock
 * is let go, so that a close holds up no other thread.
 */
#include "visitor/UConnectionPool.h"

#include <algorithm>
#include <cstddef>

namespace {

// Enough for every worker of a run to park a connection to one host and more; a pool that is
// full closes the oldest rather than hold descriptors without end.
constexpr size_t MaxIdle = 32;

} // namespace

TConnectionPool::TConnectionPool(std::chrono::milliseconds IdleTime)
    : FIdleTime(IdleTime), FSweeper([this] { Sweep(); }) {}

// The sweeper is joined before CloseAll, so it no longer touches the list when the rest is closed.
TConnectionPool::~TConnectionPool() {
    {
        const std::lock_guard guard(FLock);
        FStopping = true;
    }
    FChanged.notify_all();
    FSweeper.join();
    CloseAll();
}

TConnectionPool::TTaken TConnectionPool::Take(const TOrigin& Origin) {
    // Declared outside the locked block, so the unusable connections are destroyed after the lock
    // is released.
    std::vector<std::unique_ptr<TSocketConnection>> dead;
    TTaken taken;
    {
        const std::lock_guard guard(FLock);
        // Counts down, so an erase shifts only entries already looked at: with three entries it
        // visits 2, 1, 0, and with none it ends at once.
        for (size_t i = FIdle.size(); i-- > 0;) {
            if (!(FIdle[i].Origin == Origin)) {
                continue;
            }
            std::unique_ptr<TSocketConnection> connection = std::move(FIdle[i].Connection);
            const int requests = FIdle[i].Requests;
            FIdle.erase(FIdle.begin() + static_cast<std::ptrdiff_t>(i));
            // Only this thread holds the connection now, as the look at it requires.
            if (connection->Usable()) {
                taken.Connection = std::move(connection);
                taken.Requests = requests;
                break;
            }
            dead.push_back(std::move(connection));
        }
    }
    return taken;
}

void TConnectionPool::Park(const TOrigin& Origin, std::unique_ptr<TSocketConnection> Connection,
                           int Requests, uint64_t Since) {
    std::unique_ptr<TSocketConnection> dropped;
    {
        const std::lock_guard guard(FLock);
        // If Since is 3 and a CloseAll has made FEpoch 4, the connection is dropped here.
        if (FStopping || Since != FEpoch || !Connection) {
            dropped = std::move(Connection);
        } else {
            if (FIdle.size() >= MaxIdle) {
                dropped = std::move(FIdle.front().Connection);
                FIdle.erase(FIdle.begin());
            }
            FIdle.push_back({Origin, std::move(Connection), Requests,
                             std::chrono::steady_clock::now() + FIdleTime});
        }
    }
    FChanged.notify_all();
}

uint64_t TConnectionPool::Epoch() const {
    const std::lock_guard guard(FLock);
    return FEpoch;
}

uint64_t TConnectionPool::Enlist(TSocketClient* Client) {
    const std::lock_guard guard(FLock);
    FEnlisted.push_back(Client);
    return FEpoch;
}

void TConnectionPool::Withdraw(TSocketClient* Client) {
    std::unique_lock guard(FLock);
    // CloseAll uses its copied client pointers without the lock, so a client must not go away
    // until that loop is over.
    FChanged.wait(guard, [this] { return FClosing == 0; });
    std::erase(FEnlisted, Client);
}

void TConnectionPool::CloseAll() {
    std::vector<TIdle> idle;
    std::vector<TSocketClient*> enlisted;
    {
        const std::lock_guard guard(FLock);
        ++FEpoch;
        // A count rather than a flag, because several CloseAll calls may overlap.
        ++FClosing;
        idle.swap(FIdle);
        enlisted = FEnlisted;
    }
    // Not under the lock: a close wakes the worker's blocked call, and the error events of the
    // close run here and may report through the visitor.
    for (TSocketClient* client : enlisted) {
        client->Close();
    }
    {
        const std::lock_guard guard(FLock);
        --FClosing;
    }
    FChanged.notify_all();
}

int TConnectionPool::IdleCount() const {
    const std::lock_guard guard(FLock);
    return static_cast<int>(FIdle.size());
}

void TConnectionPool::Sweep() {
    std::unique_lock guard(FLock);
    while (!FStopping) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<TSocketConnection>> expired;
        auto next = std::chrono::steady_clock::time_point::max();
        for (auto idle = FIdle.begin(); idle != FIdle.end();) {
            if (idle->Until <= now) {
                expired.push_back(std::move(idle->Connection));
                idle = FIdle.erase(idle);
            } else {
                next = std::min(next, idle->Until);
                ++idle;
            }
        }
        if (!expired.empty()) {
            guard.unlock();
            expired.clear();
            guard.lock();
            // The list and FStopping may have changed while the lock was open, so both are looked
            // at afresh before any wait.
            continue;
        }
        // With nothing idle there is no deadline; Park or the destructor wakes the thread.
        if (next == std::chrono::steady_clock::time_point::max()) {
            FChanged.wait(guard);
        } else {
            FChanged.wait_until(guard, next);
        }
    }
}
