#pragma once

#include "platform/MemoryStream.h"
#include "platform/StringList.h"

#include <ctime>
#include <string>
#include <string_view>

// The files of a grab run: the settings file beside the program and what a run writes into its
// run folder. Builders return the exact text of an entry; the driver collects the entries of a
// text file in a TStringList, which is written with CR LF after every entry.

// ---- Settings file ----

// The settings file in the program's folder (which ends with its separator).
std::string SettingsPath(std::string_view AppFolder);
// True for the folders that an installation owns (under /usr, /bin or /opt): a program started
// from there keeps its settings with the user's configuration, never beside itself.
bool IsSystemFolder(std::string_view Folder);
// The save root written into a new settings file: the user's pictures folder + "/Tarvo/".
std::string DefaultSaveRoot(std::string_view PicturesFolder);
// The value of the first line with that name (ignoring letter case), neither trimmed nor
// unquoted; empty when no line has that name.
std::string SettingOf(const TStringList& Settings, std::string_view Name);
// The value of a setting that came after the first ones ("lang", "more" and those since): the
// name matched ignoring letter case and the spaces around it, the value trimmed of spaces and
// tabs but otherwise as written. Compare it ignoring letter case where that is its meaning.
std::string OptionOf(const TStringList& Settings, std::string_view Name);
// True when the option's value is "1".
bool OptionOn(const TStringList& Settings, std::string_view Name);
// The value of the "save" line, by the rules of SettingOf.
std::string SaveRootOf(const TStringList& Settings);
// The save root with a leading "~/" standing for the user's home folder Home; any other root
// stays as it is.
std::string ExpandSaveRoot(std::string_view Root, std::string_view Home);
// True when runs under Root land where Root says whatever the current folder is.
bool IsAbsoluteRoot(std::string_view Root);

// Reads the lines of an existing settings file; a UTF-8 byte-order mark before the first line
// is not part of it. False with the error's own text when the file cannot be read.
bool ReadSettingLines(const std::string& FileName, TStringList& Settings,
                      std::string* Error = nullptr);
// Reads the lines of the settings file, or, when the file does not exist, writes a new one
// holding DefaultRoot and takes its one line. False with the error's own text when the file
// can be neither read nor written.
bool LoadSettingLines(const std::string& FileName, std::string_view DefaultRoot,
                      TStringList& Settings, std::string* Error = nullptr);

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
// One saved picture: file name + "=" + the address it came from.
std::string LogPictureEntry(std::string_view FileName, std::string_view Address);
// Adds the page request head, the page response head and an empty entry, each head with its
// cookie values masked.
void AddLogHeads(TStringList& Log, std::string_view RequestHead, std::string_view ResponseHead);

// A request or response head with the value of every cookie on its "Cookie:" and "Set-Cookie:"
// lines written as "***"; every other byte stays as it is.
std::string MaskCookies(std::string_view Head);

// ---- Gallery ----

// The ten entries before the pictures; the title is the run name.
void AddGalleryHead(TStringList& Gallery, std::string_view RunName);
std::string GalleryPictureEntry(std::string_view FileName);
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
