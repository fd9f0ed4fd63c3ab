#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// A TCP relay on a loopback port of its own that passes each connection on to Target on
// 127.0.0.1, holding every connect and every chunk of data in either direction for Hold (a
// delay line, so the data keeps its rate): with 25 ms it plays a network with a 50 ms round
// trip. It also counts the connections its clients hold open, so a test can tell how many a
// client kept to one server at once. Its connections end with their peers.
class TRelay {
public:
    TRelay(uint16_t Target, std::chrono::milliseconds Hold);
    ~TRelay();
    TRelay(const TRelay&) = delete;
    TRelay& operator=(const TRelay&) = delete;

    uint16_t Port() const { return FPort; }
    std::string PortText() const { return std::to_string(FPort); }
    // Connections accepted so far, and the most that clients held open at one moment.
    int Connections() const;
    int MostAtOnce() const;

private:
    struct TLink {
        int Client{-1};
        int Server{-1};
        // The client has closed its side, as seen by the relay.
        std::atomic<bool> ClientDone{false};
        std::thread Worker;
    };

    void Accept();
    void Relay(TLink& Link);

    uint16_t FTarget;
    std::chrono::milliseconds FHold;
    uint16_t FPort{0};
    int FListener{-1};
    std::atomic<bool> FStopping{false};
    std::thread FAcceptor;
    mutable std::mutex FLock;
    std::list<TLink> FLinks;
    int FConnections{0};
    int FMostAtOnce{0};
};
