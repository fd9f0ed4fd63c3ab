#pragma once

#include <string>
#include <string_view>

// Picture addresses as a browser makes them from the values of a page: resolved against the
// page's address by the rules for references of URIs, and compared as a browser's cache would.

// The absolute http or https address that Reference names when read on a page at Base (an
// absolute address). Tabs and line breaks are dropped and blanks and control characters trimmed
// from both ends, as a browser's address parser does; a backslash before the query counts as a
// slash. "//host/x", "../x", "?q" and "#f" resolve as in a browser, dot segments are removed,
// the fragment is dropped, scheme and host are written in lower case, a default port is left
// out, and spaces, control characters and bytes outside ASCII (the value is UTF-8) are
// percent-encoded while an existing "%XX" stays. Empty when the result would not be an http or
// https address with a host (a "data:", "javascript:" or "mailto:" value, an empty value that
// only repeats the page, a base that is no address).
std::string ResolveAddress(std::string_view Reference, std::string_view Base);

// ResolveAddress with one base for many references: the base is read once, and the common
// references (a path from the root or relative to the base's folder, in plain ASCII without
// dot segments) are joined to it without parsing.
class TAddressResolver {
public:
    explicit TAddressResolver(std::string_view Base);
    std::string Resolve(std::string_view Reference) const;

private:
    std::string FBase;
    // The resolved base's "scheme://host[:port]" and its path up to its last "/"; empty when
    // the base is no http or https address.
    std::string FOrigin;
    std::string FFolder;
};

// The form two addresses are compared in: scheme and host in lower case, the rest as it is.
// Two addresses name the same picture when their keys are equal.
std::string AddressKey(std::string_view Address);
