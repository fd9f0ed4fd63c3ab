#pragma once

#include "render/UBrowserCookies.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

// The page as a browser shows it: a headless Chromium, started as a child process of its own
// and driven over the DevTools protocol on a pipe, loads the page, scrolls it to the bottom and
// tells which pictures it requested and which its documents show. The browser only looks; the
// run's own client downloads what it finds.

// The executables looked for on the search path when no browser is named, in this order.
inline constexpr std::string_view BrowserNames[] = {"chromium-headless-shell", "chromium"};
// The Debian package a user installs to get the first of them.
inline constexpr std::string_view BrowserPackage = "chromium-headless-shell";

struct TRenderSettings {
    // The browser's executable; empty: the first of BrowserNames on SearchPath.
    std::string Browser;
    std::string SearchPath;
    // The bound of the whole rendering, from the browser's start to its end: loading, scrolling
    // and settling take it, reading the cookies and the frames get at most Reading more.
    std::chrono::milliseconds Wait{30000};
    std::chrono::milliseconds Reading{1200};
    // Root cannot keep Chromium's sandbox; the browser refuses to start with it.
    bool NoSandbox{false};
    // The page has settled once, since the bottom was last reached, it has neither asked for a
    // picture nor grown for this long.
    std::chrono::milliseconds Quiet{1500};
    // The pause after each screen scrolled, for pictures near the new view to be asked for.
    std::chrono::milliseconds ScrollPause{250};
    // A page that grows for ever is scrolled at most this many screens.
    int MaxScreens{100};
    // The longest the browser may take to answer one call.
    std::chrono::milliseconds CallLimit{10000};
    // The most addresses a page adds; those past it are counted, not kept.
    int MaxPictures{5000};
    // The folder the private profile folder is made in; empty: the system's temporary folder.
    std::string TempFolder;
};

enum class TRenderOutcome {
    roDone,
    // No browser executable was found.
    roNoBrowser,
    // The browser could not be started, or its profile folder not made.
    roStartFailed,
    // The page's renderer crashed, or the page was closed under the session.
    roCrashed,
    // The browser closed the pipe: it ended or was killed.
    roPipeClosed,
    // A message on the pipe was no JSON object.
    roBadMessage,
    // The browser did not answer a call within its limit.
    roNoAnswer,
    // Stop was asked.
    roStopped,
};

struct TRenderResult {
    TRenderOutcome Outcome{TRenderOutcome::roDone};
    // The browser's path; for roStartFailed the error's text; for roNoAnswer the call.
    std::string Detail;
    // Absolute http and https addresses, each once by AddressKey: first every picture the
    // browser received, in the order it asked for them (one reached through redirections by the
    // address the chain started at), then those the documents show, frame by frame. At most
    // MaxPictures of them.
    std::vector<std::string> Pictures;
    // The distinct addresses found past MaxPictures.
    int LeftOut{0};
    // The frames that failed or ran out of time while they were read, by address.
    std::vector<std::string> SkippedFrames;
    // Every cookie the browser held when the page had settled.
    std::vector<TBrowserCookie> Cookies;
    // The screens scrolled, each followed by the scroll pause.
    int Screens{0};
};

// One rendering of one page on a thread of its own. The owner's thread calls Start, then waits
// for Done while it keeps its own events flowing (Finished tells it, from the rendering's
// thread, once Done holds), and reads Result once Done is true. Stop (or
// the destructor) ends a rendering within a fraction of a second: the browser's whole process
// group is killed, the browser reaped and its profile folder removed.
class TRenderedPage {
public:
    explicit TRenderedPage(TRenderSettings Settings);
    ~TRenderedPage();
    TRenderedPage(const TRenderedPage&) = delete;
    TRenderedPage& operator=(const TRenderedPage&) = delete;

    void Start(const std::string& Address, std::function<void()> Finished = {});
    bool Done() const { return FDone.load(std::memory_order_acquire); }
    void Stop();
    // Valid once Done is true.
    const TRenderResult& Result() const { return FResult; }

    // For tests: the browser's process group (0 before it started) and the profile folder.
    pid_t BrowserGroup() const { return FGroup.load(std::memory_order_acquire); }
    std::string ProfileFolder() const;

private:
    void Execute(std::string Address);
    // Starts the browser on Profile, renders Address and ends the browser.
    void RunBrowser(const std::string& Browser, const std::string& Profile,
                    const std::string& Address, std::chrono::steady_clock::time_point Begin);

    TRenderSettings FSettings;
    TRenderResult FResult;
    std::thread FThread;
    std::atomic<bool> FDone{false};
    std::atomic<bool> FStop{false};
    std::atomic<pid_t> FGroup{0};
    // Written by the owner's Stop, read by the worker's waits.
    int FWakeRead{-1};
    int FWakeWrite{-1};
    mutable std::mutex FLock;
    std::string FProfile;
};

// The browser a rendering would start: Setting when it is not empty, else the first of
// BrowserNames on SearchPath; empty when there is none.
std::string FindBrowser(const std::string& Setting, const std::string& SearchPath);

// Whether Address is one the browser renders: http:// or https://, in any letter case.
bool RenderableAddress(std::string_view Address);

// Profile folders "tarvo-browser-XXXXXX" in Folder whose owner process has gone: removed, and
// how many.
int RemoveStaleProfiles(const std::string& Folder);
