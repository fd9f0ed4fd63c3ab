#pragma once

#include <string>
#include <string_view>

// The address rules of the web: schemes, resolution of references by the rules for references
// of URIs, dot segments, and the form in which a browser's cache compares addresses.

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

// The form two addresses are compared in: scheme and host in lower case, the path without its
// dot segments ("/a/../b.jpg" as "/b.jpg"), the rest as it is.
// Two addresses name the same picture when their keys are equal.
std::string AddressKey(std::string_view Address);

// Empty when the port is the default of the scheme (80 for http, 443 for https), otherwise ":"
// and the port text.
std::string PortSuffix(std::string_view PortText, std::string_view Scheme = "http");

// The scheme an address or a picture reference names, in lower case, or the empty text when it
// names none (and is taken as plain HTTP). Leading spaces and control characters are skipped, as
// the visitor skips them. A name followed by ":" and digits only up to the path
// ("localhost:8080/page"), or by a ":" that ends the text, is a host with its port, not a scheme.
std::string SchemeOf(std::string_view Address);

// True when the address names no scheme, or one of the two the visitor speaks.
bool FetchableScheme(std::string_view Scheme);

// The address that a redirection's Location value leads to from the address just requested.
// A value with a scheme of its own stands as it is; anything else is resolved against
// Requested by the rules for references of URIs. A requested address without "://" is taken
// as plain HTTP, as the visitor takes it.
std::string ResolveLocation(std::string_view Location, std::string_view Requested);

// The path without its "." and ".." segments, as references are resolved on the web: "/../x"
// goes on as "/x" and "/.." as "/", after the last segment written goes.
std::string RemoveDotSegments(std::string_view Path);
