#pragma once

#include "html/UAddresses.h"
#include "platform/StringList.h"

#include <string>
#include <string_view>

// Picture references of a fetched page and their completion into addresses.
//
// The page text is in the ANSI code page. Every pattern these functions look for either starts
// with a byte below 0x40, which can never be the second byte of a double-byte character, or is
// searched character by character, so no match ever starts inside a double-byte character.

// Fills List with the src value of every "<img " element of Page, in page order, one entry per
// value that differs from the earlier ones in more than letter case. An empty Page leaves List
// untouched; otherwise List is cleared first.
void ListImages(std::string_view Page, TStringList& List);

// The src value of one element text, or the empty text when it has none.
std::string GetSrcValue(std::string_view Element);

// What the completion needs of the page request that was just made.
struct TPageBase {
    std::string Host;
    std::string PortText;
    std::string Path;
    // The path up to, not including, its last "/".
    std::string Directory;
    // The scheme the page came over: "https", or "http" for everything else.
    std::string Scheme{"http"};
};

// Turns one picture reference of the page into an address of the page's own scheme ("//host/x"
// into one of the page's scheme on that host); references
// that begin with "#", that name a scheme the visitor cannot fetch, or that begin with "http://"
// or "https://" (in any letter case) come back unchanged.
std::string CompleteAddress(std::string_view Reference, const TPageBase& Page);

// Completes every entry of List in place.
void CompleteAddresses(TStringList& List, const TPageBase& Page);
