#pragma once

// The families' rewrites. Each reads a found address, fills in the candidates and what it read of
// the rendition's size, and says whether the address was one of its renditions. The table in
// UFullSize.cpp says which addresses each is tried on.

#include "scan/UFullSize.h"
#include "scan/UFullSizeParts.h"

namespace FullSizeParts {

bool CdnTransform(const TAddress& A, TFullSize& R);
bool WikiThumbnail(const TAddress& A, TFullSize& R);
bool NextImage(const TAddress& A, TFullSize& R);
bool ImageUri(const TAddress& A, TFullSize& R);
bool Thumbor(const TAddress& A, TFullSize& R);
bool Medium(const TAddress& A, TFullSize& R);
bool DashSizeRewrite(const TAddress& A, TFullSize& R);
bool WordPressScaled(const TAddress& A, TFullSize& R);
bool DatedDashSize(const TAddress& A, TFullSize& R);
bool DrupalStyle(const TAddress& A, TFullSize& R);
bool Fandom(const TAddress& A, TFullSize& R);
bool Blogger(const TAddress& A, TFullSize& R);
bool Gravatar(const TAddress& A, TFullSize& R);
bool TwitterProfile(const TAddress& A, TFullSize& R);
bool TwitterMedia(const TAddress& A, TFullSize& R);
bool Shopify(const TAddress& A, TFullSize& R);
bool SizeQuery(const TAddress& A, TFullSize& R);

} // namespace FullSizeParts
