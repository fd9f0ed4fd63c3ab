// The settings file read, created when missing, and a run's settings taken from it.

#include "app/USettings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <system_error>

std::string SettingsPath(std::string_view AppFolder) {
    return Join({AppFolder, "tarvo.ini"});
}

// The character after the matched prefix must be a slash or the end, so "/usr" and "/usr/bin/"
// match while "/usrlocal" does not.
bool IsSystemFolder(std::string_view Folder) {
    for (const std::string_view Top : {"/usr", "/bin", "/opt"}) {
        if (Folder.starts_with(Top) && (Folder.size() == Top.size() || Folder[Top.size()] == '/')) {
            return true;
        }
    }
    return false;
}

// The result ends in "/" in both branches because TRunFolder joins the save root and the run name
// without a separator. One trailing slash of the input is dropped first, so "/home/u/Pictures/"
// gives "/home/u/Pictures/Tarvo/" with no doubled slash.
std::string DefaultSaveRoot(std::string_view PicturesFolder) {
    // Without a known pictures folder the root falls back to the current folder rather than
    // the top of the file system.
    if (PicturesFolder.empty()) {
        return "Tarvo/";
    }
    if (PicturesFolder.back() == '/') {
        PicturesFolder.remove_suffix(1);
    }
    return Join({PicturesFolder, "/Tarvo/"});
}

// The split is at the first "=", so a value may itself contain "=". A line "save =x" is not found
// here, because the blank counts as part of the name.
std::string SettingOf(const TStringList& Settings, std::string_view Name) {
    for (int I = 0; I < Settings.Count(); ++I) {
        const std::string_view Line = Settings[I];
        const size_t Eq = Line.find('=');
        if (Eq != std::string_view::npos && SameText(Line.substr(0, Eq), Name)) {
            return std::string(Line.substr(Eq + 1));
        }
    }
    return {};
}

// An empty result means either no such line or an empty value; callers can't tell the two apart,
// and the number parsers answer both with their default.
std::string OptionOf(const TStringList& Settings, std::string_view Name) {
    for (int I = 0; I < Settings.Count(); ++I) {
        const std::string_view Line = Settings[I];
        const size_t Eq = Line.find('=');
        if (Eq != std::string_view::npos && SameText(Trim(Line.substr(0, Eq)), Name)) {
            return std::string(Trim(Line.substr(Eq + 1)));
        }
    }
    return {};
}

// Exactly "1" switches an option on; "true", "yes" and "01" leave it off.
bool OptionOn(const TStringList& Settings, std::string_view Name) {
    return OptionOf(Settings, Name) == "1";
}

std::string SaveRootOf(const TStringList& Settings) {
    return SettingOf(Settings, "save");
}

// Only the "~" is cut from Root, so its slash does the joining: "~/Pics/" with Home "/home/u/"
// becomes "/home/u/Pics/". A bare "~" or "~name/" is returned unchanged.
std::string ExpandSaveRoot(std::string_view Root, std::string_view Home) {
    if (!Root.starts_with("~/") || Home.empty()) {
        return std::string(Root);
    }
    if (Home.back() == '/') {
        Home.remove_suffix(1);
    }
    return Join({Home, Root.substr(1)});
}

bool IsAbsoluteRoot(std::string_view Root) {
    return Root.starts_with('/');
}

bool ReadSettingLines(const std::string& FileName, TStringList& Settings, std::string* Error) {
    if (!Settings.LoadFromFile(FileName, Error)) {
        return false;
    }
    // Editors on other systems save with a byte-order mark, which would otherwise become part
    // of the first line's name and hide that line.
    constexpr std::string_view Bom = "\xEF\xBB\xBF";
    if (Settings.Count() > 0 && Settings[0].starts_with(Bom)) {
        Settings.Put(0, Settings[0].substr(Bom.size()));
    }
    return true;
}

// When the new file can't be saved, the result is false but Settings already holds the default
// "save" line.
bool LoadSettingLines(const std::string& FileName, std::string_view DefaultRoot,
                      TStringList& Settings, std::string* Error) {
    Settings.Clear();
    std::error_code Ignored;
    if (std::filesystem::exists(FileName, Ignored)) {
        return ReadSettingLines(FileName, Settings, Error);
    }
    Settings.Add(Join({"save=", DefaultRoot}));
    return Settings.SaveToFile(FileName, Error);
}

int NumberOf(std::string_view Text, int Lowest, int Highest, int Default) {
    int Value = 0;
    const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    // The empty test must come first, as front() needs a character. from_chars accepts a leading
    // "-" and stops quietly at the first non-digit, hence the sign tests and the check that End
    // reached the end: "5x" gives Default.
    if (Text.empty() || Text.front() == '-' || Text.front() == '+' || Error != std::errc() ||
        End != Text.data() + Text.size() || Value < Lowest || Value > Highest) {
        return Default;
    }
    return Value;
}

// Counts in whole tenths of a millisecond, which avoids floating point: "0.5" becomes 5000 tenths,
// then 500 ms.
std::chrono::milliseconds SecondsOf(std::string_view Text, int Highest,
                                    std::chrono::milliseconds Default) {
    const size_t Point = Text.find('.');
    const std::string_view Whole = Text.substr(0, Point);
    const std::string_view Fraction =
        Point == std::string_view::npos ? std::string_view() : Text.substr(Point + 1);
    const auto Digits = [](std::string_view Part) {
        return std::all_of(Part.begin(), Part.end(), [](char C) { return C >= '0' && C <= '9'; });
    };
    // Digits is true for an empty part, which lets "3." and ".25" through; the size test rejects a
    // lone ".". In "1.2.3" the second point lands in Fraction and fails.
    if (Whole.size() + Fraction.size() == 0 || !Digits(Whole) || !Digits(Fraction)) {
        return Default;
    }
    // Leading zeros and digits past the tenth of a millisecond change nothing that counts.
    const std::string_view Significant =
        Whole.substr(std::min(Whole.find_first_not_of('0'), Whole.size()));
    // Nine digits scaled by 10000 stay far below the int64_t limit, so the loops below can't
    // overflow.
    if (Significant.size() > 9) {
        return Default;
    }
    int64_t Tenths = 0;
    for (const char C : Significant) {
        Tenths = Tenths * 10 + (C - '0');
    }
    // Exactly four decimals are taken, with zeros for absent ones: ".25" adds 2500.
    for (size_t I = 0; I < 4; ++I) {
        Tenths = Tenths * 10 + (I < Fraction.size() ? Fraction[I] - '0' : 0);
    }
    if (Tenths > int64_t{Highest} * 10000) {
        return Default;
    }
    // Adding 5 rounds half up: "1.2345" is 12345 tenths and gives 1235 ms.
    return std::chrono::milliseconds((Tenths + 5) / 10);
}

std::optional<TPictureSize> PictureSizeOf(std::string_view Text) {
    const size_t Cross = Text.find_first_of("xX");
    if (Cross == std::string_view::npos) {
        return std::nullopt;
    }
    constexpr int Highest = std::numeric_limits<int>::max();
    // The fallback -1 lies outside the accepted range, so it can only mean a rejected side.
    // "640x480x2" fails because "480x2" is no number.
    const int Width = NumberOf(Trim(Text.substr(0, Cross)), 0, Highest, -1);
    const int Height = NumberOf(Trim(Text.substr(Cross + 1)), 0, Highest, -1);
    if (Width < 0 || Height < 0) {
        return std::nullopt;
    }
    return TPictureSize{static_cast<uint32_t>(Width), static_cast<uint32_t>(Height)};
}

// Each numeric fallback is the field's own initial value, so a missing or rejected line leaves the
// TRunSettings default standing.
TRunSettings ReadRunSettings(const TStringList& Settings, std::string_view Home) {
    TRunSettings Run;
    Run.SaveRoot = ExpandSaveRoot(SaveRootOf(Settings), Home);
    Run.More = OptionOn(Settings, "more");
    Run.Tries =
        NumberOf(OptionOf(Settings, "tries"), 1, std::numeric_limits<int>::max(), Run.Tries);
    Run.Render = OptionOn(Settings, "render");
    Run.Browser = OptionOf(Settings, "browser");
    // Up to a million seconds: the bound counts milliseconds in an int further down.
    const int Seconds = NumberOf(OptionOf(Settings, "render_wait"), 1, 999999, 0);
    // Zero is below the accepted range and marks a missing or rejected value.
    if (Seconds > 0) {
        Run.RenderWait = std::chrono::seconds(Seconds);
    }
    Run.RenderMax = NumberOf(OptionOf(Settings, "render_max"), 0, std::numeric_limits<int>::max(),
                             Run.RenderMax);
    // A day at most: a longer pause is a typing slip, not a wish.
    Run.Pause = SecondsOf(OptionOf(Settings, "pause"), 86400, Run.Pause);
    // Out-of-range values are not clamped: "parallel=9" gives the default 1, not MaxParallel.
    Run.Parallel = NumberOf(OptionOf(Settings, "parallel"), 1, MaxParallel, Run.Parallel);
    Run.FullSize = OptionOn(Settings, "fullsize");
    Run.MinSize = PictureSizeOf(OptionOf(Settings, "min_size"));
    return Run;
}
