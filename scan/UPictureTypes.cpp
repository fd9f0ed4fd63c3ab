// The one table of picture types, their file extensions and the extensions answers are saved with.

#include "scan/UPictureTypes.h"

#include "platform/StringList.h"

#include <algorithm>
#include <array>

namespace {

struct TPictureType {
    std::string_view ContentType;
    // The extension an answer of the type is saved with; empty where it has always been saved
    // as ".jpg".
    std::string_view Saved;
    // Whether the run has named the type's extension from its start; the others came with the
    // wider scan.
    bool Original;
    // Whether a browser shows it in a page.
    bool Shown;
    // The extensions of file names that name a picture of the type.
    std::array<std::string_view, 3> FileNames;
};

// A page answered where a picture was asked for is kept under its own extension, so it counts
// here beside the pictures, shown by no browser as one.
const TPictureType PictureTypes[] = {
    {"image/jpeg", ".jpg", true, true, {".jpg", ".jpeg", ".jpe"}},
    {"image/jpg", "", false, true, {}},
    {"image/pjpeg", "", false, true, {}},
    {"image/png", ".png", true, true, {".png"}},
    {"image/apng", "", false, true, {}},
    {"image/gif", ".gif", true, true, {".gif"}},
    {"image/bmp", ".bmp", true, true, {".bmp"}},
    {"image/webp", ".webp", false, true, {".webp"}},
    {"image/avif", ".avif", false, true, {".avif"}},
    {"image/svg+xml", ".svg", false, true, {".svg"}},
    {"image/x-icon", ".ico", false, true, {}},
    {"image/vnd.microsoft.icon", "", false, true, {}},
    {"image/tiff", ".tif", false, false, {}},
    {"text/html", ".htm", true, false, {}},
};

const TPictureType* TypeNamed(std::string_view ContentType) {
    for (const TPictureType& Type : PictureTypes) {
        if (SameText(ContentType, Type.ContentType)) {
            return &Type;
        }
    }
    return nullptr;
}

} // namespace

bool IsPictureType(std::string_view Type) {
    const TPictureType* Known = TypeNamed(Trim(Type.substr(0, Type.find(';'))));
    return Known != nullptr && Known->Shown;
}

bool IsPictureAnswer(std::string_view ContentType) {
    return StartsWithNoCase(Trim(ContentType), "image/");
}

bool NamesPictureFile(std::string_view Reference) {
    const std::string_view Path = Reference.substr(0, Reference.find_first_of("?#"));
    // Links are the most of a page's values: most are told by their last dot alone.
    const size_t Dot = Path.rfind('.');
    if (Dot == std::string_view::npos || Path.size() - Dot > 5) {
        return false;
    }
    const std::string_view Extension = Path.substr(Dot);
    for (const TPictureType& Type : PictureTypes) {
        for (const std::string_view Name : Type.FileNames) {
            if (!Name.empty() && SameText(Extension, Name)) {
                return true;
            }
        }
    }
    return false;
}

std::string SavedExtension(std::string_view ContentType, TSavedTypes Types) {
    const TPictureType* Known = TypeNamed(ContentType);
    if (Known == nullptr || (Types == TSavedTypes::stOriginal && !Known->Original)) {
        return {};
    }
    return std::string(Known->Saved);
}
