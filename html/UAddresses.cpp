// The address rules of the web: splitting, resolution, dot segments, schemes and keys.

#include "html/UAddresses.h"

#include "platform/StringList.h"

#include <algorithm>
#include <optional>

namespace {

// The components of a URI reference; an absent part is told from an empty one.
struct TParts {
    std::optional<std::string_view> Scheme;
    std::optional<std::string_view> Authority;
    std::string_view Path;
    std::optional<std::string_view> Query;
    std::optional<std::string_view> Fragment;
};

bool IsAlpha(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

TParts Split(std::string_view S) {
    TParts Parts;
    if (const size_t Hash = S.find('#'); Hash != std::string_view::npos) {
        Parts.Fragment = S.substr(Hash + 1);
        S = S.substr(0, Hash);
    }
    if (!S.empty() && IsAlpha(S[0])) {
        size_t I = 1;
        while (I < S.size() &&
               (IsAlpha(S[I]) || IsDigit(S[I]) || S[I] == '+' || S[I] == '-' || S[I] == '.')) {
            ++I;
        }
        if (I < S.size() && S[I] == ':') {
            Parts.Scheme = S.substr(0, I);
            S.remove_prefix(I + 1);
        }
    }
    if (S.starts_with("//")) {
        const size_t End = S.find_first_of("/?", 2);
        Parts.Authority = S.substr(2, End == std::string_view::npos ? S.size() - 2 : End - 2);
        S.remove_prefix(End == std::string_view::npos ? S.size() : End);
    }
    const size_t Question = S.find('?');
    Parts.Path = S.substr(0, Question);
    if (Question != std::string_view::npos) {
        Parts.Query = S.substr(Question + 1);
    }
    return Parts;
}

std::string Merge(const TParts& Base, std::string_view Path) {
    if (Base.Authority && Base.Path.empty()) {
        return Join({"/", Path});
    }
    const size_t Slash = Base.Path.rfind('/');
    if (Slash == std::string_view::npos) {
        return std::string(Path);
    }
    return Join({Base.Path.substr(0, Slash + 1), Path});
}

void AppendEncoded(std::string& Out, std::string_view S) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (const char C : S) {
        const auto B = static_cast<unsigned char>(C);
        if (B <= 0x20 || B >= 0x7F) {
            Out.push_back('%');
            Out.push_back(Hex[B >> 4]);
            Out.push_back(Hex[B & 15]);
        } else {
            Out.push_back(C);
        }
    }
}

// The reference as a browser's address parser first cleans it.
std::string Cleaned(std::string_view Reference) {
    Reference = Trim(Reference);
    std::string Out;
    Out.reserve(Reference.size());
    bool InQuery = false;
    for (const char C : Reference) {
        if (C == '\t' || C == '\n' || C == '\r') {
            continue;
        }
        InQuery = InQuery || C == '?' || C == '#';
        Out.push_back(C == '\\' && !InQuery ? '/' : C);
    }
    return Out;
}

// The authority with the host in lower case and the scheme's default port left out; empty
// when it holds no host.
std::string CleanAuthority(std::string_view Authority, std::string_view Scheme) {
    const size_t At = Authority.rfind('@');
    const std::string_view UserInfo =
        At == std::string_view::npos ? std::string_view() : Authority.substr(0, At + 1);
    std::string_view HostPort = At == std::string_view::npos ? Authority : Authority.substr(At + 1);
    // An IPv6 literal holds colons of its own.
    const size_t Colon = HostPort.rfind(':');
    std::string_view Port;
    if (Colon != std::string_view::npos && HostPort.find(']', Colon) == std::string_view::npos) {
        Port = HostPort.substr(Colon + 1);
        HostPort = HostPort.substr(0, Colon);
    }
    if (HostPort.empty()) {
        return {};
    }
    for (const char C : Port) {
        if (!IsDigit(C)) {
            return {};
        }
    }
    std::string Out;
    AppendEncoded(Out, UserInfo);
    std::string Host;
    AppendEncoded(Host, HostPort);
    Out.append(LowerCase(Host));
    const bool DefaultPort =
        Port.empty() || (Scheme == "http" && Port == "80") || (Scheme == "https" && Port == "443");
    if (!DefaultPort) {
        Out.push_back(':');
        Out.append(Port);
    }
    return Out;
}

} // namespace

static std::string FullResolve(std::string_view Reference, std::string_view Base);

std::string ResolveAddress(std::string_view Reference, std::string_view Base) {
    return TAddressResolver(Base).Resolve(Reference);
}

namespace {

// A reference that the fast path may join as it is: printable ASCII without a backslash, a
// fragment, a scheme or a dot segment.
bool Plain(std::string_view Reference) {
    for (const char C : Reference) {
        const auto B = static_cast<unsigned char>(C);
        if (B <= 0x20 || B >= 0x7F || C == '\\' || C == '#' || C == ':') {
            return false;
        }
    }
    return Reference.find("/.") == std::string_view::npos;
}

} // namespace

TAddressResolver::TAddressResolver(std::string_view Base) : FBase(Base) {
    const std::string Root = FullResolve("", FBase);
    if (Root.empty()) {
        return;
    }
    const size_t PathStart = Root.find('/', Root.find("://") + 3);
    FOrigin = Root.substr(0, PathStart);
    const std::string_view Path = std::string_view(Root).substr(PathStart);
    const std::string_view NoQuery = Path.substr(0, Path.find('?'));
    FFolder = std::string(NoQuery.substr(0, NoQuery.rfind('/') + 1));
}

std::string TAddressResolver::Resolve(std::string_view Reference) const {
    if (!FOrigin.empty() && !Reference.empty() && Plain(Reference)) {
        if (Reference[0] == '/' && (Reference.size() == 1 || Reference[1] != '/')) {
            return Join({FOrigin, Reference});
        }
        if (Reference[0] != '/' && Reference[0] != '?' && Reference[0] != '.') {
            return Join({FOrigin, FFolder, Reference});
        }
    }
    return FullResolve(Reference, FBase);
}

static std::string FullResolve(std::string_view Reference, std::string_view Base) {
    const std::string Value = Cleaned(Reference);
    const TParts R = Split(Value);
    const TParts B = Split(Base);
    if (!B.Scheme) {
        return {};
    }
    std::string Scheme;
    std::optional<std::string_view> Authority;
    std::string Path;
    std::optional<std::string_view> Query;
    // A reference that repeats the base's scheme without an authority is relative, as
    // browsers read "http:x.jpg" on an http page.
    const bool OwnScheme = R.Scheme && !(SameText(*R.Scheme, *B.Scheme) && !R.Authority);
    if (OwnScheme) {
        Scheme = LowerCase(*R.Scheme);
        Authority = R.Authority;
        Path = RemoveDotSegments(R.Path);
        Query = R.Query;
    } else {
        Scheme = LowerCase(*B.Scheme);
        if (R.Authority) {
            Authority = R.Authority;
            Path = RemoveDotSegments(R.Path);
            Query = R.Query;
        } else {
            Authority = B.Authority;
            if (R.Path.empty()) {
                Path = std::string(B.Path);
                Query = R.Query ? R.Query : B.Query;
            } else {
                Path = RemoveDotSegments(R.Path.starts_with('/') ? std::string(R.Path)
                                                                 : Merge(B, R.Path));
                Query = R.Query;
            }
        }
    }
    if ((Scheme != "http" && Scheme != "https") || !Authority) {
        return {};
    }
    std::string Host = CleanAuthority(*Authority, Scheme);
    if (Host.empty()) {
        return {};
    }
    std::string Out = Join({Scheme, "://", Host});
    if (Path.empty() || Path[0] != '/') {
        Out.push_back('/');
    }
    AppendEncoded(Out, Path);
    if (Query) {
        Out.push_back('?');
        AppendEncoded(Out, *Query);
    }
    return Out;
}

std::string AddressKey(std::string_view Address) {
    std::string Key(Address);
    const size_t Colon = Key.find("://");
    if (Colon == std::string::npos) {
        return Key;
    }
    const size_t End = Key.find_first_of("/?#", Colon + 3);
    const size_t Stop = End == std::string::npos ? Key.size() : End;
    const size_t At = Key.rfind('@', Stop);
    const size_t HostStart = At != std::string::npos && At > Colon ? At + 1 : Colon + 3;
    for (size_t I = 0; I < Stop; ++I) {
        if (I < Colon || I >= HostStart) {
            Key[I] = AsciiLower(Key[I]);
        }
    }
    // "/a/../b.jpg" is the file "/b.jpg", however a page wrote it.
    const size_t PathEnd = std::min(Key.find_first_of("?#", Stop), Key.size());
    if (Stop < PathEnd && Key.compare(Stop, 1, "/") == 0 &&
        std::string_view(Key).substr(Stop, PathEnd - Stop).find("/.") != std::string_view::npos) {
        Key.replace(Stop, PathEnd - Stop,
                    RemoveDotSegments(std::string_view(Key).substr(Stop, PathEnd - Stop)));
    }
    return Key;
}

namespace {

// What a scheme may hold after its first letter.
bool IsSchemeMark(char C) {
    return IsDigit(C) || C == '+' || C == '-' || C == '.';
}

} // namespace

std::string PortSuffix(std::string_view PortText, std::string_view Scheme) {
    if (PortText == (Scheme == "https" ? "443" : "80")) {
        return {};
    }
    return Join({":", PortText});
}

std::string SchemeOf(std::string_view Address) {
    Address = Trim(Address);
    size_t I = 0;
    while (I < Address.size() && (IsAlpha(Address[I]) || (I > 0 && IsSchemeMark(Address[I])))) {
        ++I;
    }
    if (I == 0 || I == Address.size() || Address[I] != ':') {
        return {};
    }
    // "host:8080", "host:8080/page" and a bare "host:" name a port after the colon.
    const std::string_view After = Address.substr(I + 1);
    const std::string_view Port = After.substr(0, After.find_first_of("/?#"));
    const bool Digits =
        std::all_of(Port.begin(), Port.end(), [](char C) { return C >= '0' && C <= '9'; });
    if (After.empty() || (!Port.empty() && Digits)) {
        return {};
    }
    return LowerCase(Address.substr(0, I));
}

bool FetchableScheme(std::string_view Scheme) {
    return Scheme.empty() || Scheme == "http" || Scheme == "https";
}

std::string RemoveDotSegments(std::string_view In) {
    std::string Out;
    while (!In.empty()) {
        if (In.substr(0, 3) == "../") {
            In.remove_prefix(3);
        } else if (In.substr(0, 2) == "./") {
            In.remove_prefix(2);
        } else if (In.substr(0, 3) == "/./") {
            In.remove_prefix(2);
        } else if (In == "/.") {
            In = "/";
        } else if (In.substr(0, 4) == "/../" || In == "/..") {
            // "/../x" continues as "/x" and "/.." as "/", after the last output segment goes.
            const bool Last = In == "/..";
            In.remove_prefix(3);
            const size_t Cut = Out.rfind('/');
            Out.erase(Cut == std::string::npos ? 0 : Cut);
            if (Last) {
                Out.push_back('/');
            }
        } else if (In == "." || In == "..") {
            In = {};
        } else {
            const size_t Next = In.find('/', 1);
            const size_t Length = Next == std::string_view::npos ? In.size() : Next;
            Out.append(In.substr(0, Length));
            In.remove_prefix(Length);
        }
    }
    return Out;
}

std::string ResolveLocation(std::string_view Location, std::string_view Requested) {
    const TParts Ref = Split(Location);
    if (Ref.Scheme) {
        return std::string(Location);
    }
    // The visitor reads an address without "://" (before its query) as host and path of a plain
    // HTTP address, so the base is read the same way.
    std::string BaseText(Requested);
    if (Requested.substr(0, Requested.find('?')).find("://") == std::string_view::npos) {
        BaseText = Join({"http://", Requested});
    }
    const TParts Base = Split(BaseText);

    std::optional<std::string_view> Authority = Base.Authority;
    std::string Path;
    std::optional<std::string_view> Query = Ref.Query;
    if (Ref.Authority) {
        Authority = Ref.Authority;
        Path = RemoveDotSegments(Ref.Path);
    } else if (Ref.Path.empty()) {
        Path = Base.Path;
        Query = Ref.Query ? Ref.Query : Base.Query;
    } else {
        Path = RemoveDotSegments(Ref.Path.front() == '/' ? std::string(Ref.Path)
                                                         : Merge(Base, Ref.Path));
    }

    std::string Result = Join({Base.Scheme ? *Base.Scheme : std::string_view("http"), ":"});
    if (Authority) {
        Result += Join({"//", *Authority});
    }
    Result += Path;
    if (Query) {
        Result += Join({"?", *Query});
    }
    if (Ref.Fragment) {
        Result += Join({"#", *Ref.Fragment});
    }
    return Result;
}
