#include "visitor/VisitorCookies.h"

#include "platform/CodePage.h"
#include "platform/StringList.h"

namespace {

// Fewer gaps than this are never worth a pass over the lines.
constexpr size_t MinGapsToCompact = 1024;

std::string_view NameOf(const std::string& Line) {
    return std::string_view(Line).substr(0, Line.find('='));
}

// Folding a name the way LowerCase does (a double-byte character's trail byte kept as it is)
// makes two names the same key exactly when the string lists find them the same.
std::string KeyOf(std::string_view Name) {
    return LowerCase(Name);
}

} // namespace

size_t TCookieJar::PositionOf(const std::string& Key) {
    if (FCodePage != AnsiCodePage()) {
        Reindex();
    }
    const auto found = FIndex.find(Key);
    return found == FIndex.end() ? FCookies.size() : found->second;
}

TCookieJar::TFound TCookieJar::Find(std::string_view Name) {
    const size_t at = PositionOf(KeyOf(Name));
    if (at == FCookies.size()) {
        return {};
    }
    return {true, FCookies[at].Secure};
}

void TCookieJar::Store(std::string_view Name, std::string_view Value, bool Secure) {
    std::string key = KeyOf(Name);
    const size_t at = PositionOf(key);
    if (Value.empty()) {
        if (at < FCookies.size()) {
            FCookies[at] = TCookie{{}, false, false};
            FIndex.erase(key);
            ++FRemoved;
            if (FRemoved >= MinGapsToCompact && FRemoved * 2 > FCookies.size()) {
                std::erase_if(FCookies, [](const TCookie& C) { return !C.Live; });
                FRemoved = 0;
                Reindex();
            }
        }
        return;
    }
    std::string line;
    line.reserve(Name.size() + 1 + Value.size());
    line.append(Name);
    line += '=';
    line.append(Value);
    if (at < FCookies.size()) {
        FCookies[at].Line = std::move(line);
        FCookies[at].Secure = Secure;
        return;
    }
    FIndex.emplace(std::move(key), FCookies.size());
    FCookies.push_back(TCookie{std::move(line), Secure, true});
}

std::string TCookieJar::CookieText(TCookieChannel Channel) const {
    size_t size = 0;
    for (const TCookie& cookie : FCookies) {
        size += cookie.Line.size() + 1;
    }
    std::string text;
    text.reserve(size);
    for (const TCookie& cookie : FCookies) {
        if (!cookie.Live || (cookie.Secure && Channel == TCookieChannel::ccPlain)) {
            continue;
        }
        text += cookie.Line;
        text += ';';
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

// Live names never share a key under one code page, since storing a name replaces the line
// its key already has. Should a changed code page fold two of them together, the first keeps
// the key, as the first line is the one a string list would find.
void TCookieJar::Reindex() {
    FCodePage = AnsiCodePage();
    FIndex.clear();
    FIndex.reserve(FCookies.size() - FRemoved);
    for (size_t i = 0; i < FCookies.size(); ++i) {
        if (FCookies[i].Live) {
            FIndex.emplace(KeyOf(NameOf(FCookies[i].Line)), i);
        }
    }
}

TCookieJar* TCookieStore::Jar(std::string_view Host) {
    if (Host.empty()) {
        return nullptr;
    }
    if (FCodePage != AnsiCodePage()) {
        FCodePage = AnsiCodePage();
        std::unordered_map<std::string, std::unique_ptr<TCookieJar>> refolded;
        for (auto& [key, jar] : FJars) {
            refolded.emplace(LowerCase(key), std::move(jar));
        }
        FJars = std::move(refolded);
    }
    std::unique_ptr<TCookieJar>& jar = FJars[LowerCase(Host)];
    if (!jar) {
        jar = std::make_unique<TCookieJar>();
    }
    return jar.get();
}

void TCookieStore::Clear() {
    FJars.clear();
}
