#pragma once

#include <map>
#include <mutex>
#include <string>

struct ssl_session_st;

// The TLS sessions that the connections of one run have been given, the newest per host name and
// port. A new connection to a server offers the session of an earlier one and shakes hands in one
// short round instead of a full one with a certificate check. A session is offered only under the
// key it was stored with: the certificate it stands for was checked against that very host name,
// so a session never vouches for another host. Shared by the threads of a run.
class TTlsSessionCache {
public:
    TTlsSessionCache() = default;
    ~TTlsSessionCache();
    TTlsSessionCache(const TTlsSessionCache&) = delete;
    TTlsSessionCache& operator=(const TTlsSessionCache&) = delete;

    // The key of a host name and port.
    static std::string KeyOf(const std::string& Host, const std::string& Port) {
        return Host + '\n' + Port;
    }
    // Keeps Session as the newest of Key, taking over the caller's reference.
    void Store(const std::string& Key, ssl_session_st* Session);
    // The newest resumable session of Key with a reference for the caller, or null.
    ssl_session_st* Find(const std::string& Key) const;
    void Clear();

private:
    mutable std::mutex FLock;
    std::map<std::string, ssl_session_st*> FSessions;
};
