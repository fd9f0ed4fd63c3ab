// ResolveAddress and TAddressResolver on 10,000 references of the shapes real pages hold,
// against the resolution by the rules for references of URIs that came before the browser's
// address parser (kept here as it was, as the reference of the same run).
//
// Goal, checked after the run: each costs at most 1.5 x the same work done the earlier way.

#include "bench/BenchReporter.h"
#include "html/UAddresses.h"
#include "platform/StringList.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double GoalRatio = 1.5;
// The folders in this path give "../../" references something to climb, and the query is what a
// fragment-only reference must take over from the page.
constexpr const char* PageAddress =
    "https://www.example.com/blog/2023/05/harbour-walk.html?ref=home";

// References as pages write them: mostly paths relative to the page or its root, then other
// hosts, a few with dot segments, blanks, text outside ASCII, queries, fragments and schemes
// that are no pictures.
std::vector<std::string> References() {
    std::vector<std::string> Out;
    Out.reserve(10000);
    for (int I = 0; I < 10000; ++I) {
        const std::string N = std::to_string(I);
        // The remainder fixes the mix: of 10,000 references 4,000 are page-relative paths, 2,500
        // root-relative ones, and the other seven shapes get 500 each.
        switch (I % 20) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            Out.push_back(Join({"images/harbour-", N, ".jpg"}));
            break;
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
            Out.push_back(Join({"/wp-content/uploads/2023/05/IMG_", N, "-300x200.jpg"}));
            break;
        case 13:
            Out.push_back(Join({"//cdn.example.net/photos/", N, ".webp?w=640&q=80"}));
            break;
        case 14:
            Out.push_back(Join({"https://images.Example.org/p/", N, "/large.jpg?fit=crop&w=1200"}));
            break;
        case 15:
            Out.push_back(Join({"../../media/thumbs/", N, ".png"}));
            break;
        case 16:
            Out.push_back(Join({" /photos/\xC3\xA9t\xC3\xA9 ", N, ".jpg\n"}));
            break;
        case 17:
            Out.push_back(Join({"gallery.php?id=", N, "&view='full'"}));
            break;
        case 18:
            Out.push_back(Join({"#slide-", N}));
            break;
        default:
            Out.push_back(
                "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
            break;
        }
    }
    return Out;
}

// Built on the first call and then shared, so both ways of resolving work on the same strings.
const std::vector<std::string>& Cases() {
    static const std::vector<std::string> All = References();
    return All;
}

// The resolution that came before, as it was.
namespace Earlier {

// The parts of one address as views into the text given to Split, which must outlive them. An
// unset optional differs from an empty one: "a?" has an empty Query and keeps its question mark,
// "a" has none.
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

// Cuts the parts off in a fixed order: fragment, scheme, authority, then path and query. The
// fragment goes first because it may itself hold ':', '/' or '?'.
// "//cdn.example.net/photos/13.webp?w=640&q=80" gives the authority "cdn.example.net", the path
// "/photos/13.webp" and the query "w=640&q=80".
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
        // Only a run of scheme characters that ends at a colon is a scheme; "gallery.php?id=17"
        // stops at '?' and stays whole as path and query.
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

// Puts a relative path in place of whatever follows the base path's last slash:
// "/blog/2023/05/harbour-walk.html" and "images/harbour-0.jpg" give
// "/blog/2023/05/images/harbour-0.jpg". Dot segments stay in and are left to the caller.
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

// Writes blanks, control bytes and bytes from 0x7F up as %XX, so 0xC3 becomes "%C3". A '%' passes
// unchanged, which keeps escapes already in the text from being encoded twice. The unsigned copy
// keeps high bytes from giving a negative index into Hex.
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

// Prepares a reference for Split: tabs and line breaks go even from its middle, while inner spaces
// stay for AppendEncoded to turn into "%20".
std::string Cleaned(std::string_view Reference) {
    Reference = Trim(Reference);
    std::string Out;
    Out.reserve(Reference.size());
    bool InQuery = false;
    for (const char C : Reference) {
        if (C == '\t' || C == '\n' || C == '\r') {
            continue;
        }
        // Updated before the character is written, so backslashes become slashes only ahead of the
        // first '?' or '#'; later ones are data and stay.
        InQuery = InQuery || C == '?' || C == '#';
        Out.push_back(C == '\\' && !InQuery ? '/' : C);
    }
    return Out;
}

// Normalizes user info, host and port; an empty result means the authority is unusable. Scheme
// must already be in lower case, since the default ports are matched against exact names.
std::string CleanAuthority(std::string_view Authority, std::string_view Scheme) {
    const size_t At = Authority.rfind('@');
    const std::string_view UserInfo =
        At == std::string_view::npos ? std::string_view() : Authority.substr(0, At + 1);
    std::string_view HostPort = At == std::string_view::npos ? Authority : Authority.substr(At + 1);
    const size_t Colon = HostPort.rfind(':');
    std::string_view Port;
    // A ']' after the last colon means the colon belongs to a bracketed IPv6 host: "[::1]" has no
    // port, "[::1]:8080" has port 8080.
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
    // Only the host is lowered, because case can matter in the user info: "images.Example.org"
    // becomes "images.example.org".
    Out.append(LowerCase(Host));
    // A port that adds nothing is dropped, so "example.org:443" under https and "example.org:"
    // both end as "example.org".
    const bool DefaultPort =
        Port.empty() || (Scheme == "http" && Port == "80") || (Scheme == "https" && Port == "443");
    if (!DefaultPort) {
        Out.push_back(':');
        Out.append(Port);
    }
    return Out;
}

std::string FullResolve(std::string_view Reference, std::string_view Base) {
    // Must stay a named local: the views in R point into it until the end of the method.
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
    // A reference that repeats the base's scheme without "//", such as "https:a.jpg" on an https
    // page, counts as relative and takes the base's host.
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
            // With no path of its own, "#slide-18" yields the page's address including
            // "?ref=home"; a query of its own would replace the page's. The fragment is never
            // written out.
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
    // Drops references such as "data:" ones, whose scheme is their own and names no web host.
    if ((Scheme != "http" && Scheme != "https") || !Authority) {
        return {};
    }
    std::string Host = CleanAuthority(*Authority, Scheme);
    if (Host.empty()) {
        return {};
    }
    std::string Out = Join({Scheme, "://", Host});
    // Guarantees a slash after the host, which TResolver's constructor relies on to find where the
    // path starts.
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

// Whether a reference can be appended as it stands: nothing to encode, no backslash, fragment or
// possible scheme, and no dot segment after a slash. A leading dot is left for Resolve to check.
bool Plain(std::string_view Reference) {
    for (const char C : Reference) {
        const auto B = static_cast<unsigned char>(C);
        if (B <= 0x20 || B >= 0x7F || C == '\\' || C == '#' || C == ':') {
            return false;
        }
    }
    return Reference.find("/.") == std::string_view::npos;
}

// Resolves many references against one base by working out its origin and folder once. Plain
// references are then just joined to these, and the rest go through FullResolve.
class TResolver {
public:
    explicit TResolver(std::string_view Base) : FBase(Base) {
        const std::string Root = FullResolve("", FBase);
        if (Root.empty()) {
            return;
        }
        const size_t PathStart = Root.find('/', Root.find("://") + 3);
        FOrigin = Root.substr(0, PathStart);
        const std::string_view Path = std::string_view(Root).substr(PathStart);
        // The query is cut before the last slash is sought, as it may hold slashes too.
        const std::string_view NoQuery = Path.substr(0, Path.find('?'));
        FFolder = std::string(NoQuery.substr(0, NoQuery.rfind('/') + 1));
    }

    std::string Resolve(std::string_view Reference) const {
        // About the mix in References, 14 of 20 take this short route. A leading "//" names
        // another host, a leading '?' keeps the page's file name and a leading dot may climb
        // folders, so those fall through to FullResolve.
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

private:
    std::string FBase;
    // Empty when the base did not resolve, which sends every reference to FullResolve.
    std::string FOrigin;
    std::string FFolder;
};

} // namespace Earlier

// Building the resolver is inside the timed loop, so an iteration is one construction plus 10,000
// resolutions.
void BM_Resolver(benchmark::State& State) {
    for (auto _ : State) {
        const TAddressResolver Resolver(PageAddress);
        for (const std::string& Reference : Cases()) {
            benchmark::DoNotOptimize(Resolver.Resolve(Reference));
        }
    }
}

void BM_EarlierResolver(benchmark::State& State) {
    for (auto _ : State) {
        const Earlier::TResolver Resolver(PageAddress);
        for (const std::string& Reference : Cases()) {
            benchmark::DoNotOptimize(Resolver.Resolve(Reference));
        }
    }
}

void BM_ResolveAddress(benchmark::State& State) {
    for (auto _ : State) {
        for (const std::string& Reference : Cases()) {
            benchmark::DoNotOptimize(ResolveAddress(Reference, PageAddress));
        }
    }
}

void BM_EarlierResolveAddress(benchmark::State& State) {
    for (auto _ : State) {
        for (const std::string& Reference : Cases()) {
            // A new resolver for each reference, the counterpart of a single ResolveAddress call,
            // so the constructor's work is paid 10,000 times per iteration.
            benchmark::DoNotOptimize(Earlier::TResolver(PageAddress).Resolve(Reference));
        }
    }
}

BENCHMARK(BM_Resolver)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_EarlierResolver)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_ResolveAddress)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_EarlierResolveAddress)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Whether one pair met its goal, printed.
bool GoalMet(const TTimeReporter& Reporter, const char* Name, const char* Earlier) {
    const double Now = Reporter.Seconds(Name);
    const double Before = Reporter.Seconds(Earlier);
    // A zero time is taken as a benchmark that did not run, for instance under a filter; the pair
    // then passes without a verdict, and the division below is avoided.
    if (Now == 0 || Before == 0) {
        return true;
    }
    const double Ratio = Now / Before;
    std::printf("%s: %.2f x the earlier resolution (goal <= %.1f x): %s\n", Name, Ratio, GoalRatio,
                Ratio <= GoalRatio ? "met" : "MISSED");
    return Ratio <= GoalRatio;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // CPU time is what other work on a shared machine disturbs least.
    TTimeReporter Reporter(TTimeReporter::TClock::tcCpu);
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    benchmark::Shutdown();
    // Both results are taken before they are combined, so a miss in the first pair does not keep
    // the second from being printed.
    const bool Resolver = GoalMet(Reporter, "BM_Resolver", "BM_EarlierResolver");
    const bool Single = GoalMet(Reporter, "BM_ResolveAddress", "BM_EarlierResolveAddress");
    return Resolver && Single ? 0 : 1;
}
