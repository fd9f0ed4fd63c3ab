#pragma once

// What a picture type is: the content types of pictures, their file extensions, and the
// extension an answer is saved with, from one table.

#include <string>
#include <string_view>

// True when the content type (parameters after ";" left out, any letter case) is a picture a
// browser shows, as a <source type> or an <object type> names it.
bool IsPictureType(std::string_view Type);

// True when an answer's Content-Type says it holds a picture of any kind ("image/..."): the
// test for whether a find is saved at all.
bool IsPictureAnswer(std::string_view ContentType);

// True when the path of Reference (before "?" and "#") ends in the extension of a picture
// file, in any letter case.
bool NamesPictureFile(std::string_view Reference);

// Which of the table's types a run saves under their own extension: those it has always named,
// or the wider ones too, which the wider scan and the rendered page bring.
enum class TSavedTypes { stOriginal, stWider };

// The extension an answer of this content type is saved with: ".jpg", ".gif", ".png", ".bmp"
// and ".htm" for the types a run has always named, and with stWider the wider picture types
// (".webp", ".avif", ".svg", ".ico", ".tif") too; the empty text for any other type, which the
// run saves as ".jpg". The type is matched whole, in any letter case.
std::string SavedExtension(std::string_view ContentType, TSavedTypes Types);
