#pragma once

#include <string>
#include <string_view>

// The address rules of the web: schemes, resolution of references by the rules for references
// of URIs, dot segments, and the form in which a browser's cache compares addresses.

// The absolute http or https address that Reference names when read on a page at Base, as a
// browser's address parser reads it: tabs and line breaks are dropped and blanks and control
// characters trimmed from both ends, backslashes count as slashes, any number of slashes may
// follow the scheme, dot segments (also written "%2e") are removed and the fragment is dropped.
// The host is read as a browser reads it: a domain in Unicode goes to its ASCII (punycode)
// form, IPv4 addresses in their number forms and IPv6 addresses are written canonically, and
// a host holding a character no host may hold fails. A default port is left out; path, query
// and user information are percent-encoded as a browser encodes them (the value is UTF-8).
// Empty when the result would be no http or https address (a "data:", "javascript:" or
// "mailto:" value, a host or port that fails, a base that is no address for a relative
// reference).
std::string ResolveAddress(std::string_view Reference, std::string_view Base);

// An http or https address as the parser holds it, each part already in its written form.
struct TParsedAddress {
    std::string Scheme;
    // "user:password@host:port", the port only when it is not the scheme's default.
    std::string Authority;
    // "/a/b.jpg"; empty only while a path is being written.
    std::string Path;
    std::string Query;
    bool HasQuery{false};
};

// ResolveAddress with one base for many references: the base is read once, and the common
// references (a path from the root or relative to the base's folder, in plain ASCII that needs
// no encoding and holds no dot segment) are joined to it without parsing. The result is always
// the one ResolveAddress gives.
class TAddressResolver {
public:
    explicit TAddressResolver(std::string_view Base);
    std::string Resolve(std::string_view Reference) const;

private:
    TParsedAddress FBase;
    bool FHasBase{false};
    // The base's "scheme://authority" and its path up to its last "/"; empty when the base is
    // no http or https address.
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
