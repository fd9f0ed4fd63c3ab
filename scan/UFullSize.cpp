// The table of full-size rewrites. A row is tried only when its host and path keys are in the
// address, which most addresses of a page fail at once, so a whole page costs little.

#include "scan/UFullSize.h"

#include "scan/UFullSizeFamilies.h"

#include <algorithm>

namespace {

using namespace FullSizeParts;

// ---- the table

// Whether the row's sites may sign with the query: for most they may, and a signed address is
// left alone; a row whose sites never sign reads every parameter as its own.
enum class TSigning { sgMaySign, sgNeverSigns };

struct TRule {
    std::string_view Family{};
    // The host or one of its parent domains; empty for any host.
    std::string_view Host{};
    // Text the path holds, and text the query holds; empty for any.
    std::string_view PathHas{};
    std::string_view QueryHas{};
    bool (*Rewrite)(const TAddress&, TFullSize&){nullptr};
    TSigning Signing{TSigning::sgMaySign};
};

// Tried in order; the first row whose keys are in the address and whose rewrite reads it wins.
// The general rows come last, so that a site's own row speaks first.
const TRule Rules[] = {
    {.Family = "image CDN transform", .PathHas = "/image/upload/", .Rewrite = CdnTransform},
    {.Family = "MediaWiki thumbnail", .PathHas = "/thumb/", .Rewrite = WikiThumbnail},
    {.Family = "Next.js image",
     .PathHas = "/_next/image",
     .QueryHas = "url=",
     .Rewrite = NextImage},
    {.Family = "image_uri resizer", .QueryHas = "image_uri=", .Rewrite = ImageUri},
    {.Family = "Thumbor", .PathHas = "/unsafe/", .Rewrite = Thumbor},
    {.Family = "Medium", .Host = "medium.com", .Rewrite = Medium},
    {.Family = "WordPress size", .PathHas = "/wp-content/uploads/", .Rewrite = DashSizeRewrite},
    {.Family = "WordPress scaled", .PathHas = "/wp-content/uploads/", .Rewrite = WordPressScaled},
    {.Family = "dated size", .Rewrite = DatedDashSize},
    {.Family = "Drupal style", .PathHas = "/files/styles/", .Rewrite = DrupalStyle},
    {.Family = "Fandom", .Host = "nocookie.net", .PathHas = "/revision/latest/", .Rewrite = Fandom},
    {.Family = "Blogger", .Host = "bp.blogspot.com", .Rewrite = Blogger},
    {.Family = "Google user content", .Host = "googleusercontent.com", .Rewrite = Blogger},
    {.Family = "Gravatar",
     .Host = "gravatar.com",
     .PathHas = "/avatar/",
     .Rewrite = Gravatar,
     .Signing = TSigning::sgNeverSigns},
    {.Family = "Twitter profile",
     .Host = "twimg.com",
     .PathHas = "/profile_images/",
     .Rewrite = TwitterProfile},
    {.Family = "Twitter media", .Host = "twimg.com", .PathHas = "/media/", .Rewrite = TwitterMedia},
    {.Family = "Shopify", .Host = "cdn.shopify.com", .Rewrite = Shopify},
    {.Family = "Shopify store", .PathHas = "/cdn/shop/", .Rewrite = Shopify},
    {.Family = "size query", .QueryHas = "=", .Rewrite = SizeQuery},
};

bool KeysMatch(const TRule& Rule, const TAddress& A) {
    return (Rule.Host.empty() || HostIs(A.Host, Rule.Host)) &&
           (Rule.PathHas.empty() || A.Path.find(Rule.PathHas) != std::string_view::npos) &&
           (Rule.QueryHas.empty() || A.Query.find(Rule.QueryHas) != std::string_view::npos);
}

} // namespace

std::optional<TFullSize> FullSizeOf(std::string_view Found) {
    const auto A = ReadAddress(Found);
    if (!A) {
        return std::nullopt;
    }
    std::optional<bool> Signed;
    for (const TRule& Rule : Rules) {
        if (!KeysMatch(Rule, *A)) {
            continue;
        }
        if (Rule.Signing == TSigning::sgMaySign) {
            if (!Signed) {
                Signed = IsSigned(A->Query);
            }
            if (*Signed) {
                continue;
            }
        }
        TFullSize Result;
        Result.Family = Rule.Family;
        if (!Rule.Rewrite(*A, Result)) {
            continue;
        }
        std::erase(Result.Candidates, std::string(Found.substr(0, Found.find('#'))));
        if (!Result.Candidates.empty()) {
            return Result;
        }
    }
    return std::nullopt;
}

bool OutgrowsRendition(const TFullSize& Rewrite, std::string_view Head) {
    const TPictureFormat Format = SniffPicture(Head);
    if (Format == TPictureFormat::pfNone) {
        return false;
    }
    const TPictureSize Known = Rewrite.Rendition;
    if ((Known.Width == 0 && Known.Height == 0) || Format == TPictureFormat::pfSvg) {
        return true;
    }
    const auto Size = ReadPictureSize(Head);
    return Size && ((Known.Width != 0 && Size->Width > Known.Width) ||
                    (Known.Height != 0 && Size->Height > Known.Height));
}

std::vector<std::string_view> FullSizeFamilies() {
    std::vector<std::string_view> Names;
    for (const TRule& Rule : Rules) {
        Names.push_back(Rule.Family);
    }
    return Names;
}
