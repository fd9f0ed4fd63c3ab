// The run folder and the texts of its files.

#include "app/URunFiles.h"

#include "core/URoot.h"
#include "platform/FileIO.h"

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <sys/stat.h>
#include <system_error>

namespace {

bool IsSpaceOrTab(char C) {
    return C == ' ' || C == '\t';
}

std::string_view TrimSpaces(std::string_view S) {
    while (!S.empty() && IsSpaceOrTab(S.front())) {
        S.remove_prefix(1);
    }
    while (!S.empty() && IsSpaceOrTab(S.back())) {
        S.remove_suffix(1);
    }
    return S;
}

// One "name=value" piece of a cookie header with its value replaced, the blanks around the
// piece kept. A piece without "=" is a value without a name and is masked whole.
void MaskPair(std::string_view Piece, std::string& Out) {
    size_t Lead = 0;
    while (Lead < Piece.size() && IsSpaceOrTab(Piece[Lead])) {
        ++Lead;
    }
    size_t Trail = Piece.size();
    while (Trail > Lead && IsSpaceOrTab(Piece[Trail - 1])) {
        --Trail;
    }
    const std::string_view Pair = Piece.substr(Lead, Trail - Lead);
    Out.append(Piece.substr(0, Lead));
    if (!Pair.empty()) {
        const size_t Eq = Pair.find('=');
        if (Eq != std::string_view::npos) {
            Out.append(Pair.substr(0, Eq + 1));
        }
        Out.append("***");
    }
    Out.append(Piece.substr(Trail));
}

enum class TCookieLine { clNone, clCookie, clSetCookie };

// Servers write header names in any letter case and may put blanks around the name; a mask
// that looked only for the exact spelling would let those cookies through to the log.
TCookieLine KindOf(std::string_view Name) {
    Name = TrimSpaces(Name);
    if (SameText(Name, "Cookie")) {
        return TCookieLine::clCookie;
    }
    if (SameText(Name, "Set-Cookie")) {
        return TCookieLine::clSetCookie;
    }
    return TCookieLine::clNone;
}

void MaskLine(std::string_view Line, std::string& Out) {
    const size_t Colon = Line.find(':');
    const TCookieLine Kind =
        Colon == std::string_view::npos ? TCookieLine::clNone : KindOf(Line.substr(0, Colon));
    if (Kind == TCookieLine::clNone) {
        Out.append(Line);
        return;
    }
    Out.append(Line.substr(0, Colon + 1));
    std::string_view Rest = Line.substr(Colon + 1);
    // A request's Cookie line carries one cookie per piece; a Set-Cookie line carries one
    // cookie followed by its attributes (path, expiry), which are not secret.
    bool First = true;
    while (true) {
        const size_t Semi = Rest.find(';');
        const std::string_view Piece = Rest.substr(0, Semi);
        if (First || Kind == TCookieLine::clCookie) {
            MaskPair(Piece, Out);
        } else {
            Out.append(Piece);
        }
        First = false;
        if (Semi == std::string_view::npos) {
            break;
        }
        Out.push_back(';');
        Rest.remove_prefix(Semi + 1);
    }
}

} // namespace

std::string RunName(std::string_view Year, std::string_view Month, std::string_view Day,
                    std::string_view Time) {
    return Join({"Y", Year, "/M", Month, "/D", Day, "/xt", Time});
}

std::string RunName(const std::tm& Time) {
    // Stamps from separate readings could straddle midnight and name a day that the time of
    // day does not belong to.
    return RunName(FormatDateTime("yyyy", Time), FormatDateTime("MM", Time),
                   FormatDateTime("dd", Time), FormatDateTime("HHnnss", Time));
}

std::string PictureFileName(std::string_view Time, std::string_view Extension) {
    return Join({"P", Time, Extension});
}

std::string LogUrlEntry(std::string_view AddressText) {
    return Join({"url: ", AddressText});
}

std::string LogPictureEntry(std::string_view FileName, std::string_view Address,
                            std::string_view Size) {
    if (Size.empty()) {
        return Join({FileName, "=", Address});
    }
    return Join({FileName, "=", Address, " ", Size});
}

void AddLogHeads(TStringList& Log, std::string_view RequestHead, std::string_view ResponseHead) {
    Log.Add(MaskCookies(RequestHead));
    Log.Add(MaskCookies(ResponseHead));
    Log.Add("");
}

std::string MaskCookies(std::string_view Head) {
    std::string Out;
    Out.reserve(Head.size());
    size_t Pos = 0;
    while (Pos < Head.size()) {
        const size_t Lf = Head.find('\n', Pos);
        const size_t End = Lf == std::string_view::npos ? Head.size() : Lf + 1;
        std::string_view Line = Head.substr(Pos, End - Pos);
        size_t Content = Line.size();
        if (Content > 0 && Line[Content - 1] == '\n') {
            --Content;
        }
        if (Content > 0 && Line[Content - 1] == '\r') {
            --Content;
        }
        MaskLine(Line.substr(0, Content), Out);
        Out.append(Line.substr(Content));
        Pos = End;
    }
    return Out;
}

void AddGalleryHead(TStringList& Gallery, std::string_view RunName) {
    Gallery.Add("<!DOCTYPE html>");
    Gallery.Add("<html>");
    Gallery.Add("  <head>");
    Gallery.Add("    <meta charset=\"utf-8\" />");
    Gallery.Add(Join({"    <title>", RunName, "</title>"}));
    Gallery.Add("    <style type=\"text/css\">");
    Gallery.Add("      body{margin:20px; background: silver; text-align:center;}");
    Gallery.Add("    </style>");
    Gallery.Add("  </head>");
    Gallery.Add("  <body>");
}

std::string GalleryPictureEntry(std::string_view FileName, std::string_view Size) {
    std::string Entry =
        Join({"    <img src=\"img/", FileName, "\"  alt=\"", FileName, "\" /><br />"});
    if (!Size.empty()) {
        Entry += Join({Size, "<br />"});
    }
    return Entry;
}

void AddGalleryTail(TStringList& Gallery) {
    Gallery.Add("  </body>");
    Gallery.Add("</html>");
}

TRunFolder::TRunFolder(std::string_view SaveRoot, std::string_view RunName)
    : FPath(Join({SaveRoot, RunName})) {}

std::string TRunFolder::FilePath(TRunFile File) const {
    switch (File) {
    case TRunFile::rfLog:
        return FPath + "/log.txt";
    case TRunFile::rfCode:
        return FPath + "/code.bin";
    case TRunFile::rfUrls:
        return FPath + "/url.txt";
    case TRunFile::rfGallery:
        return FPath + "/index.htm";
    }
    return FPath;
}

std::string TRunFolder::PicturePath(std::string_view FileName) const {
    return Join({ImageFolder(), "/", FileName});
}

namespace {

bool ForceFolder(const std::string& Path) {
    std::error_code Code;
    std::filesystem::create_directories(Path, Code);
    return std::filesystem::is_directory(Path, Code);
}

} // namespace

bool TRunFolder::MakeFolder() const {
    return ForceFolder(FPath);
}

namespace {

// So many runs in one second that every name is taken means something else is wrong.
constexpr int MaxRunSuffix = 9999;

bool FolderFailed(std::string* Error, const std::string& Folder, int Errno) {
    if (Error != nullptr) {
        *Error = FileErrorText("Cannot create folder", Folder, Errno);
    }
    return false;
}

bool IsFolder(const std::string& Path) {
    struct stat Info {};
    return ::stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

// Every folder above Path, one call at a time, so that a failure names the folder and the error
// of the very call that failed.
bool MakeParents(const std::string& Path, std::string* Error) {
    for (size_t Slash = Path.find('/', 1); Slash != std::string::npos;
         Slash = Path.find('/', Slash + 1)) {
        if (Path[Slash - 1] == '/') {
            continue;
        }
        const std::string Folder = Path.substr(0, Slash);
        if (::mkdir(Folder.c_str(), 0777) == 0) {
            continue;
        }
        const int Errno = errno;
        if (Errno == EEXIST && IsFolder(Folder)) {
            continue;
        }
        return FolderFailed(Error, Folder, Errno == EEXIST ? ENOTDIR : Errno);
    }
    return true;
}

} // namespace

bool TRunFolder::MakeNewFolder(std::string& Suffix, std::string* Error) {
    Suffix.clear();
    if (!MakeParents(FPath, Error)) {
        return false;
    }
    const std::string Base = FPath;
    for (int Number = 2;; ++Number) {
        if (::mkdir(FPath.c_str(), 0777) == 0) {
            return true;
        }
        const int Errno = errno;
        if (Errno != EEXIST || Number > MaxRunSuffix) {
            return FolderFailed(Error, FPath, Errno);
        }
        Suffix = Join({"_", std::to_string(Number)});
        FPath = Base + Suffix;
    }
}

bool TRunFolder::MakeImageFolder() const {
    return ForceFolder(ImageFolder());
}

bool TRunFolder::WriteList(TRunFile File, const TStringList& Lines, std::string* Error) const {
    return Lines.SaveToFile(FilePath(File), Error);
}

bool TRunFolder::WriteCode(const TMemoryStream& Body, std::string* Error) const {
    return Body.SaveToFile(FilePath(TRunFile::rfCode), Error);
}

bool TRunFolder::WritePicture(std::string_view FileName, const TMemoryStream& Body,
                              std::string* Error) const {
    return Body.SaveToFile(PicturePath(FileName), Error);
}
