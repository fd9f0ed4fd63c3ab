#pragma once

#include "platform/StringList.h"
#include "scan/UPictureSize.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The settings file "tarvo.ini" and what a run takes from it, read once at the run's start.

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
// The value of a setting that came after the first one ("lang", "more" and those since): the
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

// A whole decimal number from Lowest to Highest, or Default for any other text (an empty one,
// a sign, a fraction, a number out of range).
int NumberOf(std::string_view Text, int Lowest, int Highest, int Default);

// A number of seconds from 0 to Highest in plain decimals ("2", "0.5", ".25", "3."), rounded to
// the millisecond, or Default for any other text (an empty one, a sign, an exponent, a comma).
std::chrono::milliseconds SecondsOf(std::string_view Text, int Highest,
                                    std::chrono::milliseconds Default);

// Everything a run reads from the settings file, read once when it starts.
struct TRunSettings {
    // The "save" line, with "~/" expanded against the home folder.
    std::string SaveRoot;
    // "more=1": the wider scan of the page, its stylesheets and JSON-LD.
    bool More{false};
    // "tries=N": failed attempts at one picture before it is given up.
    int Tries{5};
    // "render=1": the page as a headless browser shows it; "browser=" names the browser and
    // "render_wait=" bounds its phase in whole seconds.
    bool Render{false};
    std::string Browser;
    std::chrono::milliseconds RenderWait{30000};
    // "render_max=N": the most addresses the rendered page adds to the run.
    int RenderMax{5000};
    // "pause=SECONDS": the pause after each saved picture; zero means none.
    std::chrono::milliseconds Pause{1000};
    // "parallel=N": how many pictures are fetched at once, each on a connection of its own.
    int Parallel{1};
    // "fullsize=1": the original behind a scaled rendition is asked for first.
    bool FullSize{false};
    // "min_size=WxH": saved pictures narrower or lower than this are left out.
    std::optional<TPictureSize> MinSize;
};

// "WxH" (either side may be 0, "x" in either case, spaces around the sides allowed); empty for
// any other text.
std::optional<TPictureSize> PictureSizeOf(std::string_view Text);

// The most pictures a run fetches at once.
inline constexpr int MaxParallel = 8;

// The run's settings from the lines of the settings file; Home stands for "~/" in the root.
TRunSettings ReadRunSettings(const TStringList& Settings, std::string_view Home);
