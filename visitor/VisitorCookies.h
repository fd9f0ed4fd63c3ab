#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Whether a Cookie line goes over TLS, which alone may carry the cookies marked Secure.
enum class TCookieChannel { ccPlain, ccTls };

// The cookies of one host, each a name=value line in the order its name was first set. An index
// by name sits beside the lines, so that storing n cookies costs O(n) in all, however many the
// host already has. Names match without regard to letter case, exactly as the string lists
// match them under the current code page.
class TCookieJar {
public:
    struct TFound {
        bool Present{false};
        bool Secure{false};
    };

    TFound Find(std::string_view Name);
    // Replaces the line of the cookie named Name in its place, spelt as given now, or appends
    // one; an empty Value removes it. Secure marks it as one for TLS only.
    void Store(std::string_view Name, std::string_view Value, bool Secure);
    // The lines in order, joined by ";"; Secure ones only on a TLS channel.
    std::string CookieText(TCookieChannel Channel) const;
    int Count() const { return static_cast<int>(FCookies.size() - FRemoved); }

private:
    struct TCookie {
        std::string Line;
        bool Secure{false};
        bool Live{true};
    };

    // Where the live cookie named Name stands; FCookies.size() when there is none.
    size_t PositionOf(const std::string& Key);
    void Reindex();

    std::vector<TCookie> FCookies;
    std::unordered_map<std::string, size_t> FIndex;
    // Removed cookies stay in place as gaps until they outnumber the live ones, so that a
    // removal never shifts the lines behind it.
    size_t FRemoved{0};
    // The code page the index keys were folded under.
    int FCodePage{0};
};

// One jar per host, hosts found without regard to letter case. Visitors that work side by side
// for one run share a store, so that a cookie one answer sets goes with the requests of all of
// them: whoever reads or changes a jar holds Lock() meanwhile.
class TCookieStore {
public:
    [[nodiscard]] std::unique_lock<std::mutex> Lock() { return std::unique_lock(FLock); }
    // The jar of Host, made the first time it is asked for; nullptr for the empty host.
    TCookieJar* Jar(std::string_view Host);
    void Clear();

private:
    std::mutex FLock;
    std::unordered_map<std::string, std::unique_ptr<TCookieJar>> FJars;
    int FCodePage{0};
};
