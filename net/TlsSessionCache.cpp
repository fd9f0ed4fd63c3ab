/*
 * Holds one counted reference per key under a lock; Store and Clear detach sessions while locked
 * but free them after unlocking, so other threads wait only for the map change.
 */
#include "net/TlsSessionCache.h"

#include <openssl/ssl.h>

TTlsSessionCache::~TTlsSessionCache() {
    Clear();
}

void TTlsSessionCache::Store(const std::string& Key, ssl_session_st* Session) {
    if (Session == nullptr) {
        return;
    }
    SSL_SESSION* replaced = nullptr;
    {
        const std::lock_guard guard(FLock);
        // A new key starts with a null slot, so a first session replaces nothing.
        SSL_SESSION*& slot = FSessions[Key];
        replaced = slot;
        slot = Session;
    }
    if (replaced != nullptr) {
        SSL_SESSION_free(replaced);
    }
}

ssl_session_st* TTlsSessionCache::Find(const std::string& Key) const {
    const std::lock_guard guard(FLock);
    const auto found = FSessions.find(Key);
    if (found == FSessions.end() || SSL_SESSION_is_resumable(found->second) != 1) {
        return nullptr;
    }
    // Counted before the lock is released, or a concurrent Store or Clear could free the session
    // first.
    SSL_SESSION_up_ref(found->second);
    return found->second;
}

void TTlsSessionCache::Clear() {
    std::map<std::string, SSL_SESSION*> dropped;
    {
        const std::lock_guard guard(FLock);
        dropped.swap(FSessions);
    }
    for (const auto& [key, session] : dropped) {
        SSL_SESSION_free(session);
    }
}
