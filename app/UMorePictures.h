#pragma once

#include "platform/StringList.h"

#include <string>
#include <string_view>

// The "more pictures" setting: the large pictures that responsive, lazy-loading and gallery
// pages keep outside the first src= of their <img> elements. The page is read by an HTML5
// parser, so that quoting, letter case, entities and broken markup are taken as a browser
// takes them.

// True when the settings hold the line "more=1" (read as OptionOn reads it: name and value in
// any letter case and with spaces around them).
bool MorePicturesOn(const TStringList& Settings);

// Appends to List, which holds the references ListImages found, the further references of
// Page (ANSI code page) in page order: the largest srcset candidate of every <img> and
// <source>; the data-src, data-original and data-lazy-src values and the largest data-srcset
// candidate of every <img>; every <a> href that names a picture file; the og:image and
// twitter:image <meta> contents; and the picture files named by url(...) in style attributes
// and <style> elements. Within one element they come in that order. Values are trimmed, tabs
// and line breaks in them dropped and spaces written as %20; "data:" values are left out. A
// reference that List already holds, ignoring letter case, is left out. Returns the number of
// references appended.
int AddMorePictures(std::string_view Page, TStringList& List);

// The largest candidate of a srcset value: by width descriptor, else by density (a candidate
// without one counts as 1x), else the first; the first of equals wins. Empty when the value
// holds no candidate.
std::string LargestCandidate(std::string_view SrcSet);

// True when the path of Reference (before "?" and "#") ends in the extension of a picture
// file, in any letter case.
bool NamesPictureFile(std::string_view Reference);

// The extension the setting gives a picture of one of today's content types, or the empty
// text for any other type. The type is matched in any letter case.
std::string MorePictureExtension(std::string_view ContentType);
