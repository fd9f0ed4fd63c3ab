#pragma once

#include "net/USockets.h"
#include "tests/support/LoopbackServer.h"

#include <chrono>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

// Everything a socket client reports, in order, with the state it showed at that moment. It may
// be filled from two threads at once (a Close from another thread raises events there).
class TSocketLog {
public:
    void Attach(TSocketClient& Client) {
        Client.SetOnCreateHandle([this, &Client](TObject* Sender) {
            Add(Sender, &Client, "create active=" + std::to_string(Client.Active()));
        });
        Client.SetOnConnect([this, &Client](TObject* Sender) {
            Add(Sender, &Client, "connect connected=" + std::to_string(Client.Connected()));
        });
        Client.SetOnDisconnect([this, &Client](TObject* Sender) {
            Add(Sender, &Client, "disconnect connected=" + std::to_string(Client.Connected()));
        });
        Client.SetOnDestroyHandle([this, &Client](TObject* Sender) {
            Add(Sender, &Client,
                "destroy active=" + std::to_string(Client.Active()) +
                    " handle=" + std::to_string(Client.SocketHandle()));
        });
        Client.SetOnError([this, &Client](TObject* Sender, int& SocketError) {
            Add(Sender, &Client, "error " + std::to_string(SocketError));
            const std::lock_guard lock(FMutex);
            FErrors.push_back(SocketError);
        });
        Client.SetOnSend([this, &Client](TObject* Sender, const char*, int& DataLen) {
            Add(Sender, &Client, "send " + std::to_string(DataLen));
        });
        Client.SetOnReceive([this, &Client](TObject* Sender, const char*, int& DataLen) {
            Add(Sender, &Client, "receive " + std::to_string(DataLen));
        });
    }

    std::vector<std::string> Events() const {
        const std::lock_guard lock(FMutex);
        return FEvents;
    }
    std::vector<int> Errors() const {
        const std::lock_guard lock(FMutex);
        return FErrors;
    }
    void Clear() {
        const std::lock_guard lock(FMutex);
        FEvents.clear();
        FErrors.clear();
    }

private:
    void Add(TObject* Sender, TSocketClient* Client, std::string Event) {
        const std::lock_guard lock(FMutex);
        // Every event must name the component that raised it.
        FEvents.push_back(Sender == Client ? std::move(Event) : "wrong sender: " + Event);
    }

    mutable std::mutex FMutex;
    std::vector<std::string> FEvents;
    std::vector<int> FErrors;
};

inline void PointAt(TSocketClient& Client, const TLoopbackServer& Server) {
    Client.SetRemoteHost("127.0.0.1");
    Client.SetRemotePort(Server.PortText());
}

// Waits until at least Count bytes are waiting on the client's socket, so that a test sees them
// in one peek however the loopback delivered them.
inline bool WaitForBytes(const TSocketClient& Client, int Count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        int waiting = 0;
        if (::ioctl(Client.SocketHandle(), FIONREAD, &waiting) == 0 && waiting >= Count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
