#pragma once

#include <string>
#include <string_view>

// The text of a fetched page as a browser decodes it, for the scans that read it as UTF-8.

// The character set of a page, as an iconv name: the charset parameter of the Content-Type
// header value, else the byte order mark, else the first <meta charset> or <meta http-equiv=
// "content-type" content="...charset=..."> that starts in the first 1024 bytes, else UTF-8.
// Labels are read as browsers read them ("gb2312" is GB18030, "latin1" is windows-1252, a meta
// naming UTF-16 means UTF-8); a label iconv does not know counts as none.
std::string PageCharset(std::string_view Bytes, std::string_view ContentType);

// Bytes decoded from that character set into UTF-8, without the byte order mark. Bytes that do
// not decode become U+FFFD.
std::string PageToUtf8(std::string_view Bytes, std::string_view ContentType);
