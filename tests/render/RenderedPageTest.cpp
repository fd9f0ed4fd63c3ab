// The rendered mode's browser session against real Chromium and real pages on loopback nginx
// servers, and against stand-in browsers that fail in the ways a real one can.

#include "platform/ChildProcess.h"
#include "platform/StringList.h"
#include "render/URenderedPage.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/RenderPages.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string Types = "types { text/html html; text/css css; application/json json; "
                          "image/png png; image/jpeg jpg; }";

// Bytes served as pictures; the browser need not be able to draw them.
const std::string PictureBytes = "not really a picture";

std::string BrowserPath() {
    const char* Path = std::getenv("PATH");
    return FindBrowser({}, Path != nullptr ? Path : "");
}

void WriteFile(const std::filesystem::path& Path, const std::string& Bytes) {
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Bytes;
}

std::string Replaced(std::string Text, const std::string& From, const std::string& To) {
    for (size_t At = Text.find(From); At != std::string::npos;
         At = Text.find(From, At + To.size())) {
        Text.replace(At, From.size(), To);
    }
    return Text;
}

TRenderSettings BaseSettings(const std::string& Browser) {
    TRenderSettings Settings;
    Settings.Browser = Browser;
    Settings.NoSandbox = ::geteuid() == 0;
    return Settings;
}

// Renders Address to the end; the test fails when it takes past Limit.
TRenderResult RenderToEnd(TRenderedPage& Page, const std::string& Address,
                          std::chrono::seconds Limit = 90s) {
    Page.Start(Address);
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (!Page.Done() && std::chrono::steady_clock::now() < Deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(Page.Done()) << "the rendering did not end";
    Page.Stop();
    while (!Page.Done()) {
        std::this_thread::sleep_for(10ms);
    }
    return Page.Result();
}

// Nothing of the browser outlives its rendering: neither a process of its group nor its profile.
void ExpectCleanedUp(const TRenderedPage& Page) {
    EXPECT_GT(Page.BrowserGroup(), 0);
    EXPECT_FALSE(GroupAlive(Page.BrowserGroup()));
    EXPECT_FALSE(Page.ProfileFolder().empty());
    EXPECT_FALSE(std::filesystem::exists(Page.ProfileFolder()));
}

int IndexOf(const std::vector<std::string>& List, const std::string& Item) {
    const auto At = std::find(List.begin(), List.end(), Item);
    return At == List.end() ? -1 : static_cast<int>(At - List.begin());
}

// One page that holds every way a page shows pictures that a markup scan misses, with two
// frames on a second server (one of the same site, one of another site, which a browser with
// site isolation runs in a process of its own).
const std::string GalleryPage = R"(<!DOCTYPE html><html><head>
<link rel="stylesheet" href="sheet.css">
<style>
.styled { background-image: url(styled.png); width: 10px; height: 10px }
.set { background-image: image-set(url(set-1x.png) 1x, url(set-2x.png) 2x); width: 10px; height: 10px }
</style></head><body>
<img src="plain.png" width="10" height="10">
<img src="small.png" srcset="small.png 100w, large.png 800w" sizes="10px" width="10" height="10">
<img src="missing.png" width="10" height="10">
<div style="background-image:url('inline.png'); width:10px; height:10px"></div>
<div class="styled"></div><div class="external"></div><div class="set"></div>
<video poster="poster.png" width="10" height="10"></video>
<svg width="10" height="10"><image href="svg.png" width="10" height="10"/></svg>
<!-- <img src="comment.png"> -->
<template><img src="template.png"></template>
<img src="data:image/png;base64,iVBORw0KGgo=" width="10" height="10">
<div id="later"></div><div id="gallery"></div>
<iframe src="frame.html" width="100" height="100"></iframe>
<iframe src="http://127.0.0.1:@PORT2@/frame.html" width="100" height="100"></iframe>
<iframe src="http://localhost:@PORT2@/site.html" width="100" height="100"></iframe>
<div style="height:5000px"></div>
<img loading="lazy" src="lazy.png" width="10" height="10">
<div id="feed"></div>
<script>
alert('a dialog nobody answers');
document.cookie = 'k=v; path=/';
const ua = document.createElement('img');
ua.src = 'ua.png?' + encodeURIComponent(navigator.userAgent);
document.body.append(ua);
const guarded = new Image(10, 10);
guarded.src = 'guarded.png';
document.body.append(guarded);
addEventListener('load', () => setTimeout(() => {
  const i = new Image(10, 10); i.src = 'later.png'; document.getElementById('later').append(i);
}, 500));
fetch('gallery.json').then(r => r.json()).then(list => {
  for (const u of list) { const i = new Image(10, 10); i.src = u; document.getElementById('gallery').append(i); }
});
let batch = 0;
addEventListener('scroll', () => {
  const e = document.scrollingElement;
  if (batch < 3 && e.scrollTop + innerHeight >= e.scrollHeight - 300) {
    batch++;
    document.getElementById('feed').insertAdjacentHTML('beforeend',
      `<img src="feed-${batch}.png" width="10" height="10"><div style="height:3000px"></div>`);
  }
});
</script></body></html>
)";

class RenderedPageTest : public testing::Test {
protected:
    void SetUp() override {
        Browser = BrowserPath();
        if (Browser.empty()) {
            GTEST_SKIP() << "no chromium-headless-shell or chromium on PATH";
        }
    }
    std::string Browser;
};

TEST_F(RenderedPageTest, FindsThePicturesThePageShowsInEveryFrame) {
    TTempDir Main;
    TTempDir Second;
    const TNginxFixture Other(Second.Path().string(), Types);
    ASSERT_TRUE(Other.Running()) << Other.Error();
    WriteFile(Second.Path() / "frame.html", "<img src=\"cross.png\" width=10 height=10>");
    WriteFile(Second.Path() / "site.html",
              "<img src=\"site.png\" width=10 height=10><img src=\"site-missing.png\">"
              "<div style=\"background-image:url(site-bg.png);width:9px;height:9px\"></div>");
    for (const char* Name : {"cross.png", "site.png", "site-bg.png"}) {
        WriteFile(Second.Path() / Name, PictureBytes);
    }
    const TNginxFixture Nginx(Main.Path().string(),
                              Types + " location = /guarded.png { if ($cookie_k != \"v\") "
                                      "{ return 403; } }");
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();
    WriteFile(Main.Path() / "page.html", Replaced(GalleryPage, "@PORT2@", Other.PortText()));
    WriteFile(Main.Path() / "sheet.css", ".external { background: url(external.png); "
                                         "width: 10px; height: 10px }");
    WriteFile(Main.Path() / "gallery.json", R"(["g1.png", "g2.png", "g3.png"])");
    WriteFile(Main.Path() / "frame.html",
              "<img src=\"in-frame.png\" width=10 height=10>"
              "<div style=\"background-image:url(in-frame-bg.png);width:9px;height:9px\"></div>");
    for (const char* Name :
         {"plain.png",  "small.png",  "large.png",  "inline.png", "styled.png",   "external.png",
          "set-1x.png", "set-2x.png", "poster.png", "svg.png",    "comment.png",  "template.png",
          "later.png",  "g1.png",     "g2.png",     "g3.png",     "in-frame.png", "in-frame-bg.png",
          "lazy.png",   "feed-1.png", "feed-2.png", "feed-3.png", "guarded.png"}) {
        WriteFile(Main.Path() / Name, PictureBytes);
    }

    TRenderedPage Page(BaseSettings(Browser));
    const TRenderResult Result = RenderToEnd(Page, Nginx.Url("/page.html"));
    ASSERT_EQ(Result.Outcome, TRenderOutcome::roDone) << Result.Detail;
    ExpectCleanedUp(Page);

    const std::vector<std::string>& Found = Result.Pictures;
    std::string Listed;
    for (const std::string& Address : Found) {
        Listed += Address + "\n";
    }
    enum TWhere { wnAbsent, wnPresent };
    const struct {
        std::string Address;
        TWhere Where;
    } Cases[] = {
        {Nginx.Url("/plain.png"), wnPresent},
        // The largest candidate, which the browser itself never asks for at this size.
        {Nginx.Url("/large.png"), wnPresent},
        // Shown, though its request failed: the documents tell what they show.
        {Nginx.Url("/missing.png"), wnPresent},
        {Nginx.Url("/inline.png"), wnPresent},
        {Nginx.Url("/styled.png"), wnPresent},
        {Nginx.Url("/external.png"), wnPresent},
        {Nginx.Url("/set-2x.png"), wnPresent},
        {Nginx.Url("/poster.png"), wnPresent},
        {Nginx.Url("/svg.png"), wnPresent},
        {Nginx.Url("/later.png"), wnPresent},
        {Nginx.Url("/g1.png"), wnPresent},
        {Nginx.Url("/g3.png"), wnPresent},
        {Nginx.Url("/in-frame.png"), wnPresent},
        {Nginx.Url("/in-frame-bg.png"), wnPresent},
        {Other.Url("/cross.png"), wnPresent},
        {"http://localhost:" + Other.PortText() + "/site.png", wnPresent},
        {"http://localhost:" + Other.PortText() + "/site-missing.png", wnPresent},
        {"http://localhost:" + Other.PortText() + "/site-bg.png", wnPresent},
        {Nginx.Url("/lazy.png"), wnPresent},
        {Nginx.Url("/feed-1.png"), wnPresent},
        {Nginx.Url("/feed-3.png"), wnPresent},
        {Nginx.Url("/guarded.png"), wnPresent},
        {Nginx.Url("/comment.png"), wnAbsent},
        {Nginx.Url("/template.png"), wnAbsent},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(IndexOf(Found, Case.Address) >= 0, Case.Where == wnPresent)
            << Case.Address << " in\n"
            << Listed;
    }
    for (const std::string& Address : Found) {
        EXPECT_TRUE(RenderableAddress(Address)) << Address;
    }
    // The pictures the browser received come first, in the order it asked for them: the feed's
    // batches one after the other, each only after a scroll reached the bottom.
    EXPECT_LT(IndexOf(Found, Nginx.Url("/feed-1.png")), IndexOf(Found, Nginx.Url("/feed-2.png")));
    EXPECT_LT(IndexOf(Found, Nginx.Url("/feed-2.png")), IndexOf(Found, Nginx.Url("/feed-3.png")));
    EXPECT_LT(IndexOf(Found, Nginx.Url("/feed-3.png")), IndexOf(Found, Nginx.Url("/missing.png")));
    // The page saw a browser that does not call itself headless.
    const auto Agent = std::find_if(Found.begin(), Found.end(), [&](const std::string& A) {
        return A.rfind(Nginx.Url("/ua.png?"), 0) == 0;
    });
    ASSERT_NE(Agent, Found.end()) << Listed;
    EXPECT_NE(Agent->find("Chrome%2F"), std::string::npos) << *Agent;
    EXPECT_EQ(Agent->find("Headless"), std::string::npos) << *Agent;

    // The script's cookie, for the host of the page and its guarded picture.
    const std::vector<TBrowserCookie> Cookies =
        CookiesOfRequest(Result.Cookies, Nginx.Url("/guarded.png"));
    ASSERT_EQ(Cookies.size(), 1u);
    EXPECT_EQ(Cookies[0].Name, "k");
    EXPECT_EQ(Cookies[0].Value, "v");
}

// A page that adds pictures for ever is read when the bound has passed, and the browser ends.
TEST_F(RenderedPageTest, APageThatNeverSettlesEndsAtTheBound) {
    TTempDir Site;
    const TNginxFixture Nginx(Site.Path().string(), Types);
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();
    WriteFile(Site.Path() / "forever.html",
              "<script>let n = 0; setInterval(() => { const i = new Image(10, 10); "
              "i.src = 'p.png?' + n++; document.body.append(i); }, 100);</script>");
    WriteFile(Site.Path() / "p.png", PictureBytes);

    TRenderSettings Settings = BaseSettings(Browser);
    Settings.Wait = 3s;
    TRenderedPage Page(Settings);
    const auto Begin = std::chrono::steady_clock::now();
    const TRenderResult Result = RenderToEnd(Page, Nginx.Url("/forever.html"));
    const auto Took = std::chrono::steady_clock::now() - Begin;
    EXPECT_EQ(Result.Outcome, TRenderOutcome::roDone);
    // Loading and scrolling stop at the bound; reading the documents comes after it.
    EXPECT_LT(Took, Settings.Wait + Settings.CallLimit);
    EXPECT_GE(Result.Pictures.size(), 10u);
    EXPECT_EQ(IndexOf(Result.Pictures, Nginx.Url("/p.png?0")), 0);
    ExpectCleanedUp(Page);
}

// A browser killed from outside, its renderer crashing, or a stop: each ends the rendering at
// once, keeps the pictures already received and leaves nothing of the browser behind.
TEST_F(RenderedPageTest, ARenderingCutShortKeepsWhatItHadAndLeavesNothing) {
    TTempDir Site;
    const TNginxFixture Nginx(Site.Path().string(), Types);
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();
    WriteFile(Site.Path() / "forever.html",
              "<img src=\"first.png\"><script>setInterval(() => { const i = new Image(); "
              "i.src = 'p.png?' + Date.now(); document.body.append(i); }, 100);</script>");
    WriteFile(Site.Path() / "first.png", PictureBytes);
    WriteFile(Site.Path() / "p.png", PictureBytes);

    // The renderer of the page is the group's process started with --type=renderer.
    const auto KillRenderer = [](pid_t Group) {
        for (const auto& Entry : std::filesystem::directory_iterator("/proc")) {
            const std::string Name = Entry.path().filename().string();
            if (Name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const pid_t Pid = std::stoi(Name);
            std::ifstream Cmd(Entry.path() / "cmdline", std::ios::binary);
            const std::string Line{std::istreambuf_iterator<char>(Cmd), {}};
            if (::getpgid(Pid) == Group && Line.find("--type=renderer") != std::string::npos) {
                ::kill(Pid, SIGKILL);
            }
        }
    };
    const struct {
        const char* Name;
        std::function<void(TRenderedPage&)> Cut;
        TRenderOutcome Outcome;
    } Cases[] = {
        {"browser killed", [](TRenderedPage& P) { ::kill(-P.BrowserGroup(), SIGKILL); },
         TRenderOutcome::roPipeClosed},
        {"renderer crashed", [&](TRenderedPage& P) { KillRenderer(P.BrowserGroup()); },
         TRenderOutcome::roCrashed},
        {"stopped", [](TRenderedPage& P) { P.Stop(); }, TRenderOutcome::roStopped},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TRenderSettings Settings = BaseSettings(Browser);
        Settings.Wait = 60s;
        TRenderedPage Page(Settings);
        Page.Start(Nginx.Url("/forever.html"));
        // Pictures have come once the page has been loaded a second.
        const auto Deadline = std::chrono::steady_clock::now() + 30s;
        while (Page.BrowserGroup() == 0 && std::chrono::steady_clock::now() < Deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_GT(Page.BrowserGroup(), 0);
        std::this_thread::sleep_for(2s);
        const auto Cut = std::chrono::steady_clock::now();
        Case.Cut(Page);
        while (!Page.Done() && std::chrono::steady_clock::now() < Cut + 20s) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(Page.Done());
        // Far from the 60 s bound: the end was seen, not waited out.
        EXPECT_LT(std::chrono::steady_clock::now() - Cut, 5s);
        EXPECT_EQ(Page.Result().Outcome, Case.Outcome);
        EXPECT_EQ(IndexOf(Page.Result().Pictures, Nginx.Url("/first.png")), 0);
        ExpectCleanedUp(Page);
    }
}

// Chromium's sandbox, kept when the browser does not run as root: the same rendering as a user
// without privileges.
TEST_F(RenderedPageTest, RendersWithTheSandboxAsAnUnprivilegedUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "not root: the other tests already run the browser with its sandbox";
    }
    TTempDir Site;
    const TNginxFixture Nginx(Site.Path().string(), Types);
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();
    WriteFile(Site.Path() / "page.html", "<img src=\"a.png\">");
    WriteFile(Site.Path() / "a.png", PictureBytes);
    // The profile folder is made where the unprivileged browser may write.
    TTempDir Profiles;
    ::chmod(Profiles.Path().c_str(), 01777);
    const std::string Wrapper = Profiles.File("as-nobody.sh");
    WriteFile(Wrapper, "#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups "
                       "--inh-caps=-all --bounding-set=-all -- " +
                           Browser + " \"$@\"\n");
    ::chmod(Wrapper.c_str(), 0755);

    TRenderSettings Settings = BaseSettings(Wrapper);
    Settings.NoSandbox = false;
    Settings.TempFolder = Profiles.Path().string();
    Settings.CallLimit = 20s;
    TRenderedPage Page(Settings);
    const TRenderResult Result = RenderToEnd(Page, Nginx.Url("/page.html"));
    if (Result.Outcome == TRenderOutcome::roPipeClosed) {
        GTEST_SKIP() << "Chromium's sandbox cannot start in this container (the browser, run as "
                        "nobody without --no-sandbox, ended at once)";
    }
    ASSERT_EQ(Result.Outcome, TRenderOutcome::roDone) << Result.Detail;
    EXPECT_EQ(IndexOf(Result.Pictures, Nginx.Url("/a.png")), 0);
    ExpectCleanedUp(Page);
}

// Browsers that fail before any page: each failure is named and bounded, and nothing is left.
// ---- Hostile pages ----

// A response the browser takes as it is, on a connection that closes after it.
std::string Response(const std::string& Type, const std::string& Body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + Type +
           "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" +
           Body;
}

const std::string FramesPage = R"(<!DOCTYPE html><html><body><script>
for (let n = 0; n < 30; n++) {
  const f = document.createElement('iframe'); f.src = 'frame.html?' + n; document.body.append(f);
}
</script></body></html>)";
const std::string BackgroundsFrame =
    R"(<!DOCTYPE html><html><body><div id="box" style="display:none"></div>
<script>
const n = location.search.slice(1), box = document.getElementById('box');
for (let i = 0; i < 15000; i++) {
  const d = document.createElement('div'); d.style.backgroundImage = `url(bg-${n}-${i}.png)`; box.append(d);
}
</script></body></html>)";

// Dialogs one after the other before the page shows its picture.
const std::string DialogPage = R"(<!DOCTYPE html><html><body>
<script>for (let i = 0; i < 40; i++) alert('dialog ' + i);</script>
<img src="after.png" width="10" height="10"></body></html>)";

TEST_F(RenderedPageTest, HostilePagesKeepToTheBoundAndTheCap) {
    TLoopbackServer Server;
    Server.SetRouter([](const std::string& Head) -> TLoopbackServer::TScript {
        const size_t Start = Head.find(' ') + 1;
        const std::string Target = Head.substr(Start, Head.find(' ', Start) - Start);
        if (const std::string Batch = FeedBatch(Target); !Batch.empty()) {
            return {TLoopbackServer::Pause(1000),
                    TLoopbackServer::Send(Response("application/json", Batch)),
                    TLoopbackServer::Close()};
        }
        const std::map<std::string, std::string> Pages = {
            {"/feed.html", FeedPage},
            {"/frames.html", FramesPage},
            {"/dialogs.html", DialogPage},
        };
        if (const auto Page = Pages.find(Target); Page != Pages.end()) {
            return {TLoopbackServer::Send(Response("text/html", Page->second)),
                    TLoopbackServer::Close()};
        }
        if (Target.starts_with("/frame.html")) {
            return {TLoopbackServer::Send(Response("text/html", BackgroundsFrame)),
                    TLoopbackServer::Close()};
        }
        return {TLoopbackServer::Send(Response("image/png", PictureBytes)),
                TLoopbackServer::Close()};
    });
    const std::string Root = "http://127.0.0.1:" + Server.PortText() + "/";
    std::vector<std::string> FeedPictures;
    for (int N = 1; N <= 4; ++N) {
        for (int I = 1; I <= 3; ++I) {
            FeedPictures.push_back(Root + "feed-" + std::to_string(N) + "-" + std::to_string(I) +
                                   ".png");
        }
    }
    const struct {
        const char* Name;
        std::string Page;
        std::chrono::seconds Wait;
        std::vector<std::string> Expected;
        bool Capped;
    } Cases[] = {
        // Each batch comes within the quiet window of the bottom that asked for it.
        {"a feed of slow batches", "feed.html", 20s, FeedPictures, false},
        // Reading 450 000 backgrounds takes longer than the bound leaves: what was read counts,
        // up to the cap.
        {"thirty frames of backgrounds", "frames.html", 10s, {}, true},
        // Each dialog is dismissed as it opens, also while a call waits.
        {"a dialog loop", "dialogs.html", 20s, {Root + "after.png"}, false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TRenderSettings Settings = BaseSettings(Browser);
        Settings.Wait = Case.Wait;
        TRenderedPage Page(Settings);
        const auto Begin = std::chrono::steady_clock::now();
        const TRenderResult Result = RenderToEnd(Page, Root + Case.Page);
        const auto Took = std::chrono::steady_clock::now() - Begin;
        EXPECT_EQ(Result.Outcome, TRenderOutcome::roDone) << Result.Detail;
        ExpectCleanedUp(Page);
        // Only catches a phase that ignores its bound; bench_app_render measures it.
        EXPECT_LT(Took, Case.Wait + 5s);
        if (!Case.Expected.empty()) {
            std::vector<std::string> Found;
            for (const std::string& Address : Result.Pictures) {
                if (std::find(Case.Expected.begin(), Case.Expected.end(), Address) !=
                    Case.Expected.end()) {
                    Found.push_back(Address);
                }
            }
            EXPECT_EQ(Found, Case.Expected);
            // Nothing kept the page from settling before the bound.
            EXPECT_LT(Took, Case.Wait);
        }
        if (Case.Capped) {
            // How many frames are read before the bound depends on the machine's load; one
            // frame alone holds three times the cap.
            EXPECT_LE(static_cast<int>(Result.Pictures.size()), Settings.MaxPictures);
            if (!Result.Pictures.empty()) {
                EXPECT_EQ(static_cast<int>(Result.Pictures.size()), Settings.MaxPictures);
                EXPECT_GT(Result.LeftOut, 0);
            }
        } else {
            EXPECT_EQ(Result.LeftOut, 0);
        }
    }
}

TEST(RenderedPageFailureTest, ABrowserThatFailsEndsTheRenderingWithItsReason) {
    TTempDir Dir;
    const auto Script = [&](const std::string& Name, const std::string& Body) {
        const std::string Path = Dir.File(Name);
        WriteFile(Path, "#!/bin/sh\n" + Body + "\n");
        ::chmod(Path.c_str(), 0755);
        return Path;
    };
    const struct {
        const char* Name;
        std::string Browser;
        std::string SearchPath;
        TRenderOutcome Outcome;
        std::string Detail;
    } Cases[] = {
        {"none on the path", "", Dir.File("empty"), TRenderOutcome::roNoBrowser, ""},
        {"named but missing", Dir.File("missing"), "", TRenderOutcome::roNoBrowser, ""},
        {"garbage on the pipe", Script("garbage", "printf 'not json\\000' >&4; exec sleep 60"), "",
         TRenderOutcome::roBadMessage, ""},
        {"never answers", Script("silent", "exec sleep 60"), "", TRenderOutcome::roNoAnswer,
         "Browser.getVersion"},
        {"ends at once", Script("ends", "exit 1"), "", TRenderOutcome::roPipeClosed, ""},
    };
    std::filesystem::create_directories(Dir.File("empty"));
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TRenderSettings Settings;
        Settings.Browser = Case.Browser;
        Settings.SearchPath = Case.SearchPath;
        Settings.CallLimit = 1s;
        TRenderedPage Page(Settings);
        const TRenderResult Result = RenderToEnd(Page, "http://127.0.0.1:9/", 20s);
        EXPECT_EQ(Result.Outcome, Case.Outcome);
        EXPECT_TRUE(Result.Pictures.empty());
        if (!Case.Detail.empty()) {
            EXPECT_EQ(Result.Detail, Case.Detail);
        }
        if (Case.Outcome != TRenderOutcome::roNoBrowser) {
            ExpectCleanedUp(Page);
        }
    }
}

} // namespace
