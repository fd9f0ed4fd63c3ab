// How each family of sites names a scaled copy of a picture, and how it names the picture.

#include "scan/UFullSizeFamilies.h"

#include "html/UAddresses.h"
#include "platform/StringList.h"
#include "scan/UPictureTypes.h"

#include <algorithm>
#include <array>

namespace FullSizeParts {

// "/image/upload/c_fit,q_80,w_470/v12/x.jpg": transformation segments, each a comma list of
// key_value parameters, stand between the delivery type and the version or public id.
bool IsTransformation(std::string_view Segment, TPictureSize& Size) {
    static constexpr std::string_view Keys[] = {
        "a", "ac", "af", "ar", "b",  "bo",  "c",  "co", "cs", "d",  "dl", "dn", "dpr", "du",
        "e", "eo", "f",  "fl", "fn", "fps", "g",  "h",  "if", "ki", "l",  "o",  "p",   "pg",
        "q", "r",  "so", "sp", "t",  "u",   "vc", "vs", "w",  "x",  "y",  "z"};
    TPictureSize Read;
    while (!Segment.empty()) {
        const size_t Comma = std::min(Segment.find(','), Segment.size());
        const std::string_view Parameter = Segment.substr(0, Comma);
        const size_t Underscore = Parameter.find('_');
        if (Underscore == std::string_view::npos || Underscore + 1 == Parameter.size() ||
            std::find(std::begin(Keys), std::end(Keys), Parameter.substr(0, Underscore)) ==
                std::end(Keys)) {
            return false;
        }
        const auto Value = Number(Parameter.substr(Underscore + 1));
        if (Value && Parameter[0] == 'w' && Underscore == 1) {
            Read.Width = *Value;
        } else if (Value && Parameter[0] == 'h' && Underscore == 1) {
            Read.Height = *Value;
        }
        Segment.remove_prefix(std::min(Comma + 1, Segment.size()));
    }
    Size.Width = Read.Width != 0 ? Read.Width : Size.Width;
    Size.Height = Read.Height != 0 ? Read.Height : Size.Height;
    return true;
}

bool CdnTransform(const TAddress& A, TFullSize& R) {
    constexpr std::string_view Key = "/image/upload/";
    const size_t Base = A.Path.find(Key) + Key.size();
    std::string_view Rest = A.Path.substr(Base);
    bool Dropped = false;
    for (size_t Slash; (Slash = Rest.find('/')) != std::string_view::npos;) {
        const std::string_view Segment = Rest.substr(0, Slash);
        // "s--abcd1234--" signs what follows it.
        if (Segment.starts_with("s--") && Segment.ends_with("--")) {
            return false;
        }
        if (!IsTransformation(Segment, R.Rendition)) {
            break;
        }
        Dropped = true;
        Rest.remove_prefix(Slash + 1);
    }
    if (!Dropped || Rest.empty()) {
        return false;
    }
    R.Candidates.push_back(
        Join(A, std::string(A.Path.substr(0, Base)) + std::string(Rest), A.Query));
    return true;
}

// "/commons/thumb/0/0b/A.png/220px-A.png": the original is the path without "thumb" and the
// last segment, which names the width and then the file (an SVG's as a PNG after its name).
bool WikiThumbnail(const TAddress& A, TFullSize& R) {
    const size_t Thumb = A.Path.find("/thumb/");
    std::string_view Rest = A.Path.substr(Thumb + 7);
    std::array<std::string_view, 4> Parts;
    for (std::string_view& Part : Parts) {
        const size_t Slash = std::min(Rest.find('/'), Rest.size());
        Part = Rest.substr(0, Slash);
        Rest.remove_prefix(std::min(Slash + 1, Rest.size()));
    }
    const auto [First, Second, Name, Rendition] = Parts;
    if (!Rest.empty() || First.size() != 1 || Second.size() != 2 || !IsHex(First[0]) ||
        AsciiLower(Second[0]) != AsciiLower(First[0]) || !IsHex(Second[1]) || Name.empty()) {
        return false;
    }
    const size_t Px = Rendition.find("px-");
    if (Px == std::string_view::npos) {
        return false;
    }
    std::string_view Before = Rendition.substr(0, Px);
    const auto Width = Number(TrailingDigits(Before));
    const std::string_view After = Rendition.substr(Px + 3);
    // Names too long for a file name are shortened to "thumbnail" in the rendition.
    if (!Width || (!After.starts_with(Name) && !After.starts_with("thumbnail."))) {
        return false;
    }
    R.Rendition.Width = *Width;
    R.Candidates.push_back(Join(A,
                                std::string(A.Path.substr(0, Thumb + 1)) + std::string(First) +
                                    "/" + std::string(Second) + "/" + std::string(Name),
                                ""));
    return true;
}

// A resizer's address that names the original in a parameter, relative to the page's host or
// absolute. The width it asks for is a bound, not the rendition's size: a smaller original is
// served as it is, so the candidate is never held to it.
bool EmbeddedParam(const TAddress& A, TFullSize& R, std::string_view Name) {
    const auto Value = ParamValue(A.Query, Name);
    if (!Value || Value->empty()) {
        return false;
    }
    std::string Original = ResolveAddress(PercentDecode(*Value), A.Whole);
    if (Original.empty()) {
        return false;
    }
    R.Candidates.push_back(std::move(Original));
    return true;
}

bool NextImage(const TAddress& A, TFullSize& R) {
    return A.Path.ends_with("/_next/image") && EmbeddedParam(A, R, "url");
}

bool ImageUri(const TAddress& A, TFullSize& R) {
    return EmbeddedParam(A, R, "image_uri");
}

// "/unsafe/fit-in/300x200/smart/host/path": options, then the original's address with or
// without its scheme. A bare host is asked for under the page's scheme first.
bool Thumbor(const TAddress& A, TFullSize& R) {
    std::string_view Rest = A.Whole.substr(A.Origin.size() + A.Path.find("/unsafe/") + 8);
    Rest = Rest.substr(0, Rest.find('#'));
    bool Bounded = false;
    TPictureSize Size;
    for (;;) {
        // An encoded original has no "/" of its own.
        const size_t Slash = Rest.find('/');
        if (Slash == std::string_view::npos) {
            break;
        }
        const std::string_view Option = Rest.substr(0, Slash);
        const size_t X = Option.find('x');
        // A crop "10x20:300x400" is an option whose sizes are not the rendition's.
        const bool Crop =
            !Option.empty() && IsDigit(Option[0]) && Option.find(':') != std::string_view::npos;
        if (Option == "trim" || Option.starts_with("trim:") || Option == "smart" ||
            Option.starts_with("filters:") || Option == "left" || Option == "right" ||
            Option == "center" || Option == "top" || Option == "middle" || Option == "bottom" ||
            Option == "meta" || Crop) {
        } else if (Option.ends_with("fit-in")) {
            Bounded = true;
        } else if (X != std::string_view::npos) {
            std::string_view W = Option.substr(0, X);
            std::string_view H = Option.substr(X + 1);
            W.remove_prefix(W.starts_with('-') ? 1 : 0);
            H.remove_prefix(H.starts_with('-') ? 1 : 0);
            const auto Width = W.empty() ? std::optional<uint32_t>(0) : Number(W);
            const auto Height = H.empty() ? std::optional<uint32_t>(0) : Number(H);
            if (!Width || !Height) {
                break;
            }
            Size = {*Width, *Height};
        } else {
            break;
        }
        Rest.remove_prefix(Slash + 1);
    }
    std::string Original(Rest);
    if (StartsWithNoCase(Original, "http%3a") || StartsWithNoCase(Original, "https%3a")) {
        Original = PercentDecode(Original);
    }
    if (StartsWithNoCase(Original, "http://") || StartsWithNoCase(Original, "https://")) {
        R.Candidates.push_back(std::move(Original));
    } else {
        const size_t Slash = Original.find('/');
        if (Slash == std::string::npos ||
            Original.substr(0, Slash).find('.') == std::string::npos) {
            return false;
        }
        const bool Secure = StartsWithNoCase(A.Whole, "https:");
        R.Candidates.push_back((Secure ? "https://" : "http://") + Original);
        R.Candidates.push_back((Secure ? "http://" : "https://") + Original);
    }
    if (!Bounded) {
        R.Rendition = Size;
    }
    return true;
}

// "/max/800/0*ab.png" (a bound) and "/fit/c/32/32/0*ab.png" (a crop of that size).
bool Medium(const TAddress& A, TFullSize& R) {
    std::string_view Rest = A.Path;
    if (Rest.starts_with("/max/")) {
        Rest.remove_prefix(5);
        const size_t Slash = Rest.find('/');
        if (Slash == std::string_view::npos || !Number(Rest.substr(0, Slash))) {
            return false;
        }
        Rest.remove_prefix(Slash);
    } else if (Rest.starts_with("/fit/c/")) {
        Rest.remove_prefix(7);
        std::array<std::optional<uint32_t>, 2> Sides;
        for (auto& Side : Sides) {
            const size_t Slash = Rest.find('/');
            if (Slash == std::string_view::npos || !(Side = Number(Rest.substr(0, Slash)))) {
                return false;
            }
            Rest.remove_prefix(Slash + 1);
        }
        R.Rendition = {*Sides[0], *Sides[1]};
        Rest = A.Path.substr(A.Path.size() - Rest.size() - 1);
    } else {
        return false;
    }
    if (Rest.size() < 2) {
        return false;
    }
    R.Candidates.push_back(Join(A, Rest, A.Query));
    return true;
}

// The length of a "-640x215" at the end of Stem, and the two sizes; 0 when there is none.
size_t DashSize(std::string_view Stem, TPictureSize& Size) {
    std::string_view Rest = Stem;
    const auto Height = Number(TrailingDigits(Rest));
    if (!Height || !Rest.ends_with('x')) {
        return 0;
    }
    Rest.remove_suffix(1);
    const auto Width = Number(TrailingDigits(Rest));
    if (!Width || !Rest.ends_with('-') || Rest.size() < 2) {
        return 0;
    }
    Size = {*Width, *Height};
    return Stem.size() - Rest.size() + 1;
}

// Only the last size goes: "a-644x429-185x124.jpg" is a rendition of "a-644x429.jpg", whose
// name the site chose and which may be all the original there is.
bool DashSizeRewrite(const TAddress& A, TFullSize& R) {
    const TFileName File = FileNameOf(A.Path);
    const size_t Length = DashSize(File.Stem, R.Rendition);
    if (Length == 0) {
        return false;
    }
    R.Candidates.push_back(Join(A,
                                std::string(File.Folder) +
                                    std::string(File.Stem.substr(0, File.Stem.size() - Length)) +
                                    std::string(File.Extension),
                                A.Query));
    return true;
}

// "/2019/04/": a year and a month as folders, the way blogs file their uploads.
bool HasDatedFolder(std::string_view Path) {
    for (size_t At = Path.find('/'); At != std::string_view::npos && At + 9 <= Path.size();
         At = Path.find('/', At + 1)) {
        const std::string_view D = Path.substr(At, 9);
        if (D[5] == '/' && D[8] == '/' && std::all_of(D.begin() + 1, D.begin() + 5, IsDigit) &&
            (D[1] == '1' || D[1] == '2')) {
            const auto Month = Number(D.substr(6, 2));
            if (Month && *Month >= 1 && *Month <= 12) {
                return true;
            }
        }
    }
    return false;
}

bool DatedDashSize(const TAddress& A, TFullSize& R) {
    TPictureSize Unused;
    // The cheap test first: most addresses end in no size at all.
    return DashSize(FileNameOf(A.Path).Stem, Unused) != 0 && HasDatedFolder(A.Path) &&
           DashSizeRewrite(A, R);
}

bool WordPressScaled(const TAddress& A, TFullSize& R) {
    const TFileName File = FileNameOf(A.Path);
    if (!File.Stem.ends_with("-scaled") || File.Stem.size() == 7) {
        return false;
    }
    R.Candidates.push_back(Join(A,
                                std::string(File.Folder) +
                                    std::string(File.Stem.substr(0, File.Stem.size() - 7)) +
                                    std::string(File.Extension),
                                A.Query));
    return true;
}

// "/files/styles/large/public/x.jpg?itok=...": the style's copy of the public file "/files/x.jpg".
// The itok only guards the making of the copy; the file itself needs none.
bool DrupalStyle(const TAddress& A, TFullSize& R) {
    constexpr std::string_view Key = "/files/styles/";
    const size_t Base = A.Path.find(Key);
    std::string_view Rest = A.Path.substr(Base + Key.size());
    const size_t StyleEnd = Rest.find('/');
    if (StyleEnd == std::string_view::npos || StyleEnd == 0 ||
        !Rest.substr(StyleEnd + 1).starts_with("public/")) {
        return false;
    }
    Rest.remove_prefix(StyleEnd + 1 + 7);
    if (Rest.empty()) {
        return false;
    }
    R.Candidates.push_back(
        Join(A, std::string(A.Path.substr(0, Base)) + "/files/" + std::string(Rest),
             QueryWithout(A.Query, [](std::string_view Name) { return Name == "itok"; })));
    return true;
}

// ".../revision/latest/scale-to-width-down/1200?cb=...": everything after "latest" scales;
// the query names the revision and the wiki's language, so it stays.
bool Fandom(const TAddress& A, TFullSize& R) {
    constexpr std::string_view Key = "/revision/latest";
    const size_t End = A.Path.find(Key) + Key.size();
    if (A.Path.size() <= End + 1) {
        return false;
    }
    R.Candidates.push_back(Join(A, A.Path.substr(0, End), A.Query));
    return true;
}

// Blogger's size options: "s320", "w72-h72-p-nu", "s1600-rw". "s0" is the original.
bool BloggerOptions(std::string_view Options, TPictureSize& Size) {
    const size_t Dash = std::min(Options.find('-'), Options.size());
    const std::string_view First = Options.substr(0, Dash);
    if (First.size() < 2 || (First[0] != 's' && First[0] != 'w' && First[0] != 'h')) {
        return false;
    }
    const auto Value = Number(First.substr(1));
    if (!Value || (First[0] == 's' && *Value == 0)) {
        return false;
    }
    if (First[0] == 's') {
        // The longer side: either side may be it.
        Size = {*Value, *Value};
    } else {
        (First[0] == 'w' ? Size.Width : Size.Height) = *Value;
        const std::string_view Next = Options.substr(std::min(Dash + 1, Options.size()));
        const auto Height =
            Next.starts_with('h') ? Number(Next.substr(1, Next.find('-') - 1)) : std::nullopt;
        if (First[0] == 'w' && Height) {
            Size.Height = *Height;
        }
    }
    return true;
}

bool Blogger(const TAddress& A, TFullSize& R) {
    const TFileName File = FileNameOf(A.Path);
    // "/img/b/R29v.../w72-h72-p-nu/x.jpg" and "/-a/b/c/d/s1600/x.jpg": a size folder.
    std::string_view Folder = File.Folder.substr(0, File.Folder.size() - 1);
    const size_t Slash = Folder.rfind('/');
    if (Slash != std::string_view::npos && BloggerOptions(Folder.substr(Slash + 1), R.Rendition)) {
        R.Candidates.push_back(Join(A,
                                    std::string(Folder.substr(0, Slash)) + "/s0/" +
                                        std::string(File.Stem) + std::string(File.Extension),
                                    A.Query));
        return true;
    }
    // ".../AVvXsE...=w640-h360": the options after "=" at the end.
    const size_t Eq = A.Path.rfind('=');
    if (Eq != std::string_view::npos && A.Path.find('/', Eq) == std::string_view::npos &&
        BloggerOptions(A.Path.substr(Eq + 1), R.Rendition)) {
        R.Candidates.push_back(Join(A, std::string(A.Path.substr(0, Eq)) + "=s0", A.Query));
        return true;
    }
    return false;
}

// An avatar is kept at one size only, up to 2048; "s" here is its size, and no signature.
bool Gravatar(const TAddress& A, TFullSize& R) {
    uint32_t Side = 80;
    ForEachParam(A.Query, [&](std::string_view Key, std::string_view Value) {
        if ((Key == "s" || Key == "size") && Number(Value)) {
            Side = *Number(Value);
        }
    });
    if (Side >= 2048) {
        return false;
    }
    std::string Query =
        QueryWithout(A.Query, [](std::string_view Key) { return Key == "s" || Key == "size"; });
    Query += Query.empty() ? "s=2048" : "&s=2048";
    R.Rendition = {Side, Side};
    R.Candidates.push_back(Join(A, A.Path, Query));
    return true;
}

// "/profile_images/1/abc_normal.jpg": the suffix names the size; no suffix is the upload.
bool TwitterProfile(const TAddress& A, TFullSize& R) {
    struct TSuffix {
        std::string_view Text;
        uint32_t Side;
    };
    static constexpr std::array<TSuffix, 3> Named = {TSuffix{"_normal", 48}, TSuffix{"_bigger", 73},
                                                     TSuffix{"_mini", 24}};
    const TFileName File = FileNameOf(A.Path);
    std::string_view Stem = File.Stem;
    for (const TSuffix& Suffix : Named) {
        if (Stem.ends_with(Suffix.Text)) {
            Stem.remove_suffix(Suffix.Text.size());
            R.Rendition = {Suffix.Side, Suffix.Side};
        }
    }
    if (Stem.size() == File.Stem.size()) {
        std::string_view Rest = Stem;
        const auto Height = Number(TrailingDigits(Rest));
        if (!Height || !Rest.ends_with('x')) {
            return false;
        }
        Rest.remove_suffix(1);
        const auto Width = Number(TrailingDigits(Rest));
        if (!Width || !Rest.ends_with('_') || Rest.size() < 2) {
            return false;
        }
        Stem = Rest.substr(0, Rest.size() - 1);
        R.Rendition = {*Width, *Height};
    }
    const std::string Base = std::string(File.Folder) + std::string(Stem);
    R.Candidates.push_back(Join(A, Base + std::string(File.Extension), A.Query));
    if (R.Rendition.Width < 400) {
        // Profiles uploaded before originals were kept have the 400 square as their largest.
        R.Candidates.push_back(Join(A, Base + "_400x400" + std::string(File.Extension), A.Query));
    }
    return true;
}

// "/media/X.jpg?format=jpg&name=small" or "/media/X.jpg:small": "orig" is the upload. The
// named sizes are bounds, so the rendition's size stays unknown.
bool TwitterMedia(const TAddress& A, TFullSize& R) {
    const auto Name = ParamValue(A.Query, "name");
    if (Name && *Name != "orig") {
        const std::string Query =
            QueryWithout(A.Query, [](std::string_view Key) { return Key == "name"; });
        R.Candidates.push_back(Join(A, A.Path, Query.empty() ? "name=orig" : Query + "&name=orig"));
        return true;
    }
    const size_t Colon = A.Path.rfind(':');
    if (Colon == std::string_view::npos || A.Path.find('/', Colon) != std::string_view::npos ||
        A.Path.substr(Colon + 1) == "orig") {
        return false;
    }
    R.Candidates.push_back(Join(A, std::string(A.Path.substr(0, Colon)) + ":orig", A.Query));
    return true;
}

// "x_200x.jpg", "x_200x300_crop_center@2x.jpg": a size, a crop and a density after the name.
bool Shopify(const TAddress& A, TFullSize& R) {
    const TFileName File = FileNameOf(A.Path);
    std::string_view Stem = File.Stem;
    uint32_t Density = 1;
    if (Stem.size() > 3 && Stem[Stem.size() - 3] == '@' && IsDigit(Stem[Stem.size() - 2]) &&
        Stem.ends_with('x')) {
        Density = static_cast<uint32_t>(Stem[Stem.size() - 2] - '0');
        Stem.remove_suffix(3);
    }
    for (const std::string_view Crop :
         {"_crop_top", "_crop_center", "_crop_bottom", "_crop_left", "_crop_right"}) {
        if (Stem.ends_with(Crop)) {
            Stem.remove_suffix(Crop.size());
            break;
        }
    }
    std::string_view Rest = Stem;
    const std::string_view Height = TrailingDigits(Rest);
    if (!Rest.ends_with('x')) {
        return false;
    }
    Rest.remove_suffix(1);
    const std::string_view Width = TrailingDigits(Rest);
    if ((Width.empty() && Height.empty()) || !Rest.ends_with('_') || Rest.size() < 2 ||
        Width.size() > 5 || Height.size() > 5) {
        return false;
    }
    R.Rendition = {Width.empty() ? 0 : *Number(Width) * Density,
                   Height.empty() ? 0 : *Number(Height) * Density};
    R.Candidates.push_back(Join(A,
                                std::string(File.Folder) +
                                    std::string(Rest.substr(0, Rest.size() - 1)) +
                                    std::string(File.Extension),
                                A.Query));
    return true;
}

// "x.jpg?w=318&h=222", "?resize=60%2C60", "?fit=800%2C600": a resizer's parameters on the
// address of a picture file, whose own address is that file's without them.
bool IsSizeParam(std::string_view Key) {
    return Key == "w" || Key == "h" || Key == "width" || Key == "height" || Key == "resize" ||
           Key == "fit";
}

bool SizeQuery(const TAddress& A, TFullSize& R) {
    if (!NamesPictureFile(A.Path)) {
        return false;
    }
    bool Sized = false;
    ForEachParam(A.Query, [&](std::string_view Key, std::string_view Value) {
        if (!IsSizeParam(Key)) {
            return;
        }
        Sized = true;
        if (Key == "w" || Key == "width") {
            R.Rendition.Width = Number(Value).value_or(0);
        } else if (Key == "h" || Key == "height") {
            R.Rendition.Height = Number(Value).value_or(0);
        } else if (Key == "resize") {
            const std::string Both = PercentDecode(Value);
            const size_t Comma = Both.find(',');
            if (Comma != std::string::npos) {
                R.Rendition = {Number(std::string_view(Both).substr(0, Comma)).value_or(0),
                               Number(std::string_view(Both).substr(Comma + 1)).value_or(0)};
            }
        }
    });
    if (!Sized) {
        return false;
    }
    // What goes with a resize goes with it: the crop, the zoom and the quality of the copy.
    R.Candidates.push_back(Join(A, A.Path, QueryWithout(A.Query, [](std::string_view Key) {
                                    return IsSizeParam(Key) || Key == "crop" || Key == "zoom" ||
                                           Key == "dpr" || Key == "quality";
                                })));
    return true;
}

} // namespace FullSizeParts
