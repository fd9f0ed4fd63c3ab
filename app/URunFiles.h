#pragma once

#include "platform/MemoryStream.h"
#include "platform/StringList.h"

#include <ctime>
#include <string>
#include <string_view>

// The files a grab run writes into its run folder. Builders return the exact text of an entry; the
// driver collects the entries of a text file in a TStringList, which is written with CR LF after
// every entry.

// ---- Names ----

// "Y" + year + "/M" + month + "/D" + day + "/xt" + time, from the stamps "yyyy", "MM", "dd"
// and "HHnnss".
std::string RunName(std::string_view Year, std::string_view Month, std::string_view Day,
                    std::string_view Time);
// The same, all four stamps from the one reading of the clock Time.
std::string RunName(const std::tm& Time);
// "P" + the "HHnnss" stamp + the extension (".jpg" and so on).
std::string PictureFileName(std::string_view Time, std::string_view Extension);

// ---- Run log entries ----

// The first entry: "url: " + the address box text.
std::string LogUrlEntry(std::string_view AddressText);
// One saved picture: file name + "=" + the address it came from, then a space and its pixel
// size ("640x480") when one is given.
std::string LogPictureEntry(std::string_view FileName, std::string_view Address,
                            std::string_view Size = {});
// Adds the page request head, the page response head and an empty entry, each head with its
// cookie values masked.
void AddLogHeads(TStringList& Log, std::string_view RequestHead, std::string_view ResponseHead);

// A request or response head with the value of every cookie on its "Cookie:" and "Set-Cookie:"
// lines written as "***"; every other byte stays as it is.
std::string MaskCookies(std::string_view Head);

// ---- Gallery ----

// The ten entries before the pictures; the title is the run name.
void AddGalleryHead(TStringList& Gallery, std::string_view RunName);
// The picture, with its pixel size ("640x480") on a line under it when one is given.
std::string GalleryPictureEntry(std::string_view FileName, std::string_view Size = {});
// The two entries after the pictures.
void AddGalleryTail(TStringList& Gallery);

// ---- The run folder ----

enum class TRunFile { rfLog, rfCode, rfUrls, rfGallery };

// Paths inside one run folder, and the writes of the run's files. Every writer returns false
// with the error's own text (naming the file) in Error when the file cannot be written; the
// driver ignores the result for the guarded writes.
class TRunFolder {
public:
    // The run folder is the save root immediately followed by the run name: no separator is
    // put between them.
    TRunFolder(std::string_view SaveRoot, std::string_view RunName);

    const std::string& Path() const { return FPath; }
    std::string ImageFolder() const { return FPath + "/img"; }
    std::string FilePath(TRunFile File) const;
    std::string PicturePath(std::string_view FileName) const;

    // Create the folder with its missing parents; true when it exists afterwards.
    bool MakeFolder() const;
    // Makes the missing parents and then the run folder itself as a folder of its own, so that
    // no two runs ever write into one: while the name is taken (by a folder or anything else),
    // "_2", "_3" and so on are added to it. Suffix receives what was added (empty when the name
    // was free) and Path() names the folder made. False with the error of the call that failed,
    // naming its folder, in Error.
    bool MakeNewFolder(std::string& Suffix, std::string* Error = nullptr);
    bool MakeImageFolder() const;

    // One of the text files (log, addresses, gallery), each entry followed by CR LF.
    bool WriteList(TRunFile File, const TStringList& Lines, std::string* Error = nullptr) const;
    // The page body and the pictures, byte for byte.
    bool WriteCode(const TMemoryStream& Body, std::string* Error = nullptr) const;
    bool WritePicture(std::string_view FileName, const TMemoryStream& Body,
                      std::string* Error = nullptr) const;

private:
    std::string FPath;
};
