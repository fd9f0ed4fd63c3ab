// The rendered mode against the browser's own load: for each test page and a page of 2 000
// pictures, the wall time of a rendering (from its start to its end, the browser's start and
// end included) beside `chromium-headless-shell --headless --dump-dom` of the same page in the
// same run, and the fixed waits the rendering adds on purpose (the quiet window and the pause
// after each screen scrolled). Also the peak memory of the browser's process tree and of this
// process during the rendering.
//
// Goal, checked after the run: rendering <= dump-dom + fixed waits + 1 s on every page (for
// the page that never settles the fixed wait is the bound itself; for the page that shows a
// picture half a second after its load, that half second is added to the waits).
//
// Run: build/bench/app/bench_app_render [repetitions [first letters of the pages' names]]

#include "platform/ChildProcess.h"
#include "platform/StringList.h"
#include "render/URenderedPage.h"
#include "scan/UPictureList.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/RenderPages.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Both nginx fixtures get this block. The main one appends a location rule after it, so the string
// has to end as a complete directive.
const std::string Types = "types { text/html html; text/css css; application/json json; "
                          "image/png png; image/jpeg jpg; }";

// The parent directories are made first because an ofstream does not create them. The stream is a
// temporary, so the file is flushed and closed when the statement ends, before a server can be
// asked for it.
void WriteFile(const std::filesystem::path& Path, const std::string& Bytes) {
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Bytes;
}

// /proc/<pid>/statm counts in pages, not bytes. With 4096-byte pages, 25600 pages come to 100 MiB.
double MiBOfPages(long Pages) {
    return static_cast<double>(Pages) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// The resident memory of every running process of the group, in MiB.
double GroupResidentMiB(pid_t Group) {
    // Pages shared between processes count once for each process that maps them, so the sum can
    // exceed the physical memory the group really takes.
    double Total = 0;
    for (const pid_t Member : GroupMembers(Group)) {
        std::ifstream Statm("/proc/" + std::to_string(Member) + "/statm");
        long Size = 0;
        long Resident = 0;
        // A process may end between the listing of the group and this read. The extraction then
        // fails and the process adds nothing.
        if (Statm >> Size >> Resident) {
            Total += MiBOfPages(Resident);
        }
    }
    return Total;
}

// Resident memory is the second field of statm; the first is read only to get past it.
double OwnResidentMiB() {
    std::ifstream Statm("/proc/self/statm");
    long Size = 0;
    long Resident = 0;
    Statm >> Size >> Resident;
    return MiBOfPages(Resident);
}

// Samples the peak of a memory figure on a thread of its own until it is stopped.
class TPeakSampler {
public:
    // Measure runs on the sampler's thread, so whatever it captures by reference must outlive the
    // sampler or its Stop, and must bear being read while the caller goes on working.
    explicit TPeakSampler(std::function<double()> Measure)
        : FThread([this, Measure = std::move(Measure)] {
              while (!FStop.load()) {
                  const double Now = Measure();
                  double Old = FPeak.load();
                  // Raises the peak but never lowers it: samples of 80, 120 and 100 leave 120. A
                  // failed exchange reloads Old, so the loop ends once Now is stored or is no
                  // longer the larger.
                  while (Now > Old && !FPeak.compare_exchange_weak(Old, Now)) {
                  }
                  // A spike shorter than this gap can go unseen, and Stop may have to wait out the
                  // rest of the sleep before it can join.
                  std::this_thread::sleep_for(20ms);
              }
          }) {}
    // Destroying a thread that is still joinable would terminate the program, so a sampler left
    // without a call to Stop is joined here.
    ~TPeakSampler() { Stop(); }
    // May be called again, as the destructor does after an explicit call: the second join is
    // skipped. The peak is read after the join, so the last sample is in it.
    double Stop() {
        FStop.store(true);
        if (FThread.joinable()) {
            FThread.join();
        }
        return FPeak.load();
    }

private:
    // Members are initialised in the order of their declaration. FThread must stay last, because
    // its loop uses both atomics as soon as it starts.
    std::atomic<bool> FStop{false};
    std::atomic<double> FPeak{0};
    std::thread FThread;
};

// The result of one run. DumpDom fills only the time, the browser's memory and Ok; a run that
// returns early keeps Ok false.
struct TFigures {
    double Seconds{0};
    double BrowserMiB{0};
    double OwnMiB{0};
    double FixedWaits{0};
    size_t Pictures{0};
    bool Ok{false};
};

TFigures DumpDom(const std::string& Browser, const std::string& Url) {
    TFigures Figures;
    // A new profile for each run, so no cache from an earlier one shortens the load. It is
    // declared before Child and therefore removed after Child is destroyed.
    TTempDir Profile;
    // The window of the same size as a rendering's.
    std::vector<std::string> Arguments = {"--headless",
                                          "--disable-gpu",
                                          "--no-first-run",
                                          "--user-data-dir=" + Profile.Path().string(),
                                          "--window-size=1920,1080",
                                          "--dump-dom",
                                          Url};
    // Chromium refuses to start as root with its sandbox on. Render makes the same choice through
    // NoSandbox.
    if (::geteuid() == 0) {
        Arguments.insert(Arguments.begin(), "--no-sandbox");
    }
    TChildProcess Child;
    // Taken before Start, so that launching the process counts as part of the load, while creating
    // the profile directory does not.
    const auto Begin = TClock::now();
    if (!Child.Start(Browser, Arguments, {})) {
        return Figures;
    }
    // The child's pid serves as the id of its process group, so the memory figure relies on the
    // child leading a group of its own.
    const pid_t Group = Child.Pid();
    TPeakSampler Peak([Group] { return GroupResidentMiB(Group); });
    Figures.Ok = Child.WaitExit(120s);
    // The time is read before the sampler stops, since joining its thread can take some 20 ms
    // more. Render keeps the same order.
    Figures.Seconds = std::chrono::duration<double>(TClock::now() - Begin).count();
    Figures.BrowserMiB = Peak.Stop();
    Child.Kill();
    return Figures;
}

TFigures Render(const std::string& Url, std::chrono::milliseconds Wait) {
    TRenderSettings Settings;
    const char* Path = std::getenv("PATH");
    Settings.SearchPath = Path != nullptr ? Path : "";
    Settings.NoSandbox = ::geteuid() == 0;
    Settings.Wait = Wait;
    // Declared before the samplers, so it is destroyed after them: the browser's sampler holds a
    // reference to it until its thread has been joined.
    TRenderedPage Page(Settings);
    TFigures Figures;
    TPeakSampler Own([] { return OwnResidentMiB(); });
    // The group is asked for again at each sample, because sampling begins before Page.Start has
    // been called.
    TPeakSampler Browser([&Page] { return GroupResidentMiB(Page.BrowserGroup()); });
    const auto Begin = TClock::now();
    Page.Start(Url);
    // Done is polled, so the measured time can run over by about one sleep. That is small beside
    // the 1 s the goal allows.
    while (!Page.Done()) {
        std::this_thread::sleep_for(1ms);
    }
    Figures.Seconds = std::chrono::duration<double>(TClock::now() - Begin).count();
    Figures.BrowserMiB = Browser.Stop();
    Figures.OwnMiB = Own.Stop();
    const TRenderResult& Result = Page.Result();
    Figures.Ok = Result.Outcome == TRenderOutcome::roDone;
    // A new list for each rendering, so pictures of an earlier run cannot affect the count.
    TPictureList Distinct;
    Figures.Pictures = static_cast<size_t>(Distinct.AddFound(Result.Pictures, TFinder::fnBrowser));
    // One quiet window plus one pause for each screen scrolled. With a window of 0.5 s, a pause of
    // 0.1 s and 10 screens, this would be 1.5 s.
    Figures.FixedWaits =
        std::chrono::duration<double>(Settings.Quiet).count() +
        Result.Screens * std::chrono::duration<double>(Settings.ScrollPause).count();
    return Figures;
}

// One row of the table. A Wait below 30000 ms also marks the page as one that never settles: main
// then takes Wait itself as the fixed wait.
struct TPage {
    std::string Name;
    std::string Target;
    // The bound of the rendering; a page that never settles is rendered to its bound.
    std::chrono::milliseconds Wait{30000};
    // How long after its load the page itself waits before it shows a picture, which a
    // rendering waits for and the browser's own load does not.
    std::chrono::milliseconds Delay{0};
};

// ---- Hostile pages: a feed of slow batches and thirty frames of backgrounds ----

constexpr int FeedHolds = 12;

// The query gives each frame an address of its own, and the frame's script reads it back as its
// number.
const std::string ThirtyFramesPage = R"(<!DOCTYPE html><html><body><script>
for (let n = 0; n < 30; n++) {
  const f = document.createElement('iframe'); f.src = 'frame.html?' + n; document.body.append(f);
}
</script></body></html>)";
// The frame's number goes into each picture's name, so no address repeats: 30 frames of 15000
// boxes name 450000 different pictures.
const std::string BackgroundsFrame = R"(<!DOCTYPE html><html><body><div id="box"></div>
<script>
const n = location.search.slice(1), box = document.getElementById('box');
for (let i = 0; i < 15000; i++) {
  const d = document.createElement('div'); d.style.backgroundImage = `url(bg-${n}-${i}.png)`;
  d.style.width = d.style.height = '1px'; box.append(d);
}
</script></body></html>)";

// The header announces the close because each script in HostileRoute ends the connection after its
// one response.
std::string Response(const std::string& Type, const std::string& Body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + Type +
           "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\nConnection: close\r\n\r\n" +
           Body;
}

// Chooses the answer from the request line. In "GET /frame.html?7 HTTP/1.1" the target starts at
// index 4 and ends before the next space, which gives "/frame.html?7".
TLoopbackServer::TScript HostileRoute(const std::string& Head) {
    const size_t Start = Head.find(' ') + 1;
    const std::string Target = Head.substr(Start, Head.find(' ', Start) - Start);
    // Batches are tried first; an empty string means that the target is not one. The pause of a
    // second is what makes the feed slow.
    if (const std::string Batch = FeedBatch(Target); !Batch.empty()) {
        return {TLoopbackServer::Pause(1000),
                TLoopbackServer::Send(Response("application/json", Batch)),
                TLoopbackServer::Close()};
    }
    // Frames are matched by prefix because their targets carry a query. "/frames.html" does not
    // fall under "/frame.", as it has an "s" where the prefix has its dot.
    const std::string Body = Target == "/feed.html"          ? FeedPage
                             : Target == "/frames.html"      ? ThirtyFramesPage
                             : Target.starts_with("/frame.") ? BackgroundsFrame
                                                             : std::string();
    if (!Body.empty()) {
        return {TLoopbackServer::Send(Response("text/html", Body)), TLoopbackServer::Close()};
    }
    // Any other target counts as a picture, so the many background addresses need no list.
    return {TLoopbackServer::Send(Response("image/png", "not really a picture")),
            TLoopbackServer::Close()};
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which becomes 1 here. At least one repetition is
    // needed, since the slowest stop is later taken from a list that must not be empty.
    const int Repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const char* Path = std::getenv("PATH");
    const std::string Browser = FindBrowser({}, Path != nullptr ? Path : "");
    if (Browser.empty()) {
        std::fprintf(stderr, "no chromium-headless-shell or chromium on PATH\n");
        // 2 means that the bench could not be set up; 1, at the end, means that a goal was missed.
        return 2;
    }
    // The directories are declared before the servers that read from them, so they are removed
    // only after the servers are gone.
    TTempDir Main;
    TTempDir Second;
    const TNginxFixture Other(Second.Path().string(), Types);
    const TNginxFixture Nginx(Main.Path().string(),
                              Types + " location = /guarded.png { if ($cookie_k != \"v\") "
                                      "{ return 403; } }");
    if (!Nginx.Running() || !Other.Running()) {
        std::fprintf(stderr, "nginx: %s %s\n", Nginx.Error().c_str(), Other.Error().c_str());
        return 2;
    }
    const std::string Picture = "not really a picture";
    const auto Pictures = [&](const std::filesystem::path& Root,
                              std::initializer_list<const char*> Names) {
        for (const char* Name : Names) {
            WriteFile(Root / Name, Picture);
        }
    };
    const std::filesystem::path M = Main.Path();
    // The 500 ms timer must agree with the Delay of this page in the table below, or the slack is
    // computed wrongly.
    WriteFile(M / "later.html",
              "<img src=\"a.png\"><script>addEventListener('load', () => setTimeout(() => {"
              "const i = new Image(); i.src = 'later.png'; document.body.append(i); }, 500));"
              "</script>");
    WriteFile(M / "gallery.html",
              "<div id=g></div><script>fetch('gallery.json').then(r => r.json()).then(l => {"
              "for (const u of l) { const i = new Image(); i.src = u; g.append(i); } });</script>");
    WriteFile(M / "gallery.json", R"(["g1.png", "g2.png", "g3.png"])");
    // Coming within 300 pixels of the end adds a picture and another 3000 pixels, three times at
    // most, so the pictures appear only to a browser that keeps scrolling.
    WriteFile(M / "feed.html",
              "<div style=\"height:3000px\"></div><div id=f></div><script>let b = 0;"
              "addEventListener('scroll', () => { const e = document.scrollingElement;"
              "if (b < 3 && e.scrollTop + innerHeight >= e.scrollHeight - 300) { b++;"
              "f.insertAdjacentHTML('beforeend', `<img src=\"feed-${b}.png\" width=10 height=10>"
              "<div style=\"height:3000px\"></div>`); } });</script>");
    // The picture lies far below a window 1080 pixels high, and a lazy picture is fetched only
    // when the view comes near it.
    WriteFile(M / "lazy.html", "<div style=\"height:5000px\"></div>"
                               "<img loading=lazy src=\"lazy.png\" width=10 height=10>");
    // One background from each source of style: the linked sheet, a style element and an inline
    // attribute.
    WriteFile(M / "backgrounds.html",
              "<link rel=stylesheet href=sheet.css><style>.s{background:url(styled.png);"
              "width:9px;height:9px}</style><div style=\"background-image:url(inline.png);"
              "width:9px;height:9px\"></div><div class=s></div><div class=x></div>");
    WriteFile(M / "sheet.css", ".x{background:url(external.png);width:9px;height:9px}");
    // The second frame comes from the other server's port, which makes it cross-origin to the
    // page.
    WriteFile(M / "frames.html", "<iframe src=\"frame.html\"></iframe><iframe src=\"http://"
                                 "localhost:" +
                                     Other.PortText() + "/frame.html\"></iframe>");
    WriteFile(M / "frame.html", "<img src=\"in-frame.png\">");
    WriteFile(Second.Path() / "frame.html", "<img src=\"cross.png\">");
    // The server refuses guarded.png unless the cookie the script sets first comes with the
    // request.
    WriteFile(M / "cookie.html", "<script>document.cookie = 'k=v'; const i = new Image();"
                                 "i.src = 'guarded.png'; document.body.append(i);</script>");
    // Only a.png is in the live document. The other two files exist as well, but a browser does
    // not load pictures from comments or templates.
    WriteFile(M / "comments.html", "<img src=\"a.png\"><!-- <img src=\"comment.png\"> -->"
                                   "<template><img src=\"template.png\"></template>");
    // A new query every 100 ms makes each picture a new address, so the page keeps asking for
    // more.
    WriteFile(M / "forever.html", "<script>let n = 0; setInterval(() => { const i = new Image();"
                                  "i.src = 'a.png?' + n++; document.body.append(i); }, 100);"
                                  "</script>");
    std::string Many = "<!DOCTYPE html><body>";
    for (int I = 0; I < 2000; ++I) {
        Many += "<img src=\"many/" + std::to_string(I) + ".png\" width=100 height=100>";
        WriteFile(M / "many" / (std::to_string(I) + ".png"), Picture);
    }
    WriteFile(M / "pictures2000.html", Many);
    Pictures(M, {"a.png", "later.png", "g1.png", "g2.png", "g3.png", "feed-1.png", "feed-2.png",
                 "feed-3.png", "lazy.png", "styled.png", "inline.png", "external.png",
                 "in-frame.png", "guarded.png", "comment.png", "template.png"});
    Pictures(Second.Path(), {"cross.png"});

    const std::vector<TPage> Pages = {
        {"later", "/later.html", 30000ms, 500ms},
        {"gallery", "/gallery.html"},
        {"feed", "/feed.html"},
        {"lazy", "/lazy.html"},
        {"backgrounds", "/backgrounds.html"},
        {"frames", "/frames.html"},
        {"cookie", "/cookie.html"},
        {"comments", "/comments.html"},
        {"forever (render_wait=5)", "/forever.html", 5000ms},
        {"pictures2000", "/pictures2000.html"},
    };
    std::printf("browser: %s; %d repetitions, the fastest counts\n", Browser.c_str(), Repetitions);
    std::printf("%-24s %9s %9s %9s %9s %6s %10s %10s %8s %s\n", "page", "render s", "dump s",
                "waits s", "slack s", "found", "brows MiB", "dump MiB", "own MiB", "goal");
    int Failed = 0;
    const std::string Only = argc > 2 ? argv[2] : "";
    for (const TPage& Page : Pages) {
        // True unless the name starts with Only: "f" keeps feed, frames and forever, and an empty
        // string keeps every page. The stop test and the hostile pages below run whatever the
        // filter.
        if (Page.Name.rfind(Only, 0) != 0) {
            continue;
        }
        TFigures Best;
        TFigures BestDump;
        for (int R = 0; R < Repetitions; ++R) {
            // The two kinds of run alternate, so that a change in the machine's load touches both
            // alike.
            const TFigures Dump = DumpDom(Browser, Nginx.Url(Page.Target));
            const TFigures Rendered = Render(Nginx.Url(Page.Target), Page.Wait);
            // The whole record is replaced, so memory and picture count belong to the fastest run
            // too. The first run must be taken unconditionally, because the initial 0 s could not
            // be beaten.
            if (R == 0 || Rendered.Seconds < Best.Seconds) {
                Best = Rendered;
            }
            if (R == 0 || Dump.Seconds < BestDump.Seconds) {
                BestDump = Dump;
            }
        }
        // The page that never settles waits out its bound instead of a quiet window.
        const double Waits =
            Page.Wait < 30000ms
                ? std::chrono::duration<double>(Page.Wait).count()
                : Best.FixedWaits + std::chrono::duration<double>(Page.Delay).count();
        // What is left after the browser's own load and the deliberate waits: 3.2 s rendered, 0.6
        // s dumped and 1.9 s of waits leave 0.7 s, which meets the goal. It may be negative.
        const double Slack = Best.Seconds - BestDump.Seconds - Waits;
        const bool Met = Best.Ok && BestDump.Ok && Slack <= 1.0;
        Failed += Met ? 0 : 1;
        std::printf("%-24s %9.2f %9.2f %9.2f %9.2f %6zu %10.0f %10.0f %8.0f %s\n",
                    Page.Name.c_str(), Best.Seconds, BestDump.Seconds, Waits, Slack, Best.Pictures,
                    Best.BrowserMiB, BestDump.BrowserMiB, Best.OwnMiB, Met ? "met" : "MISSED");
    }
    // How long a stop takes, from Stop to the end of the rendering (browser group killed and
    // reaped, profile removed), in the middle of a page that never settles.
    std::vector<double> Stops;
    for (int R = 0; R < Repetitions; ++R) {
        TRenderSettings Settings;
        Settings.SearchPath = Path != nullptr ? Path : "";
        Settings.NoSandbox = ::geteuid() == 0;
        TRenderedPage Page(Settings);
        Page.Start(Nginx.Url("/forever.html"));
        // Gives the browser time to start and load, so that the stop falls in the middle of the
        // work.
        std::this_thread::sleep_for(3s);
        // Read before Stop, so that any time spent inside that call counts.
        const auto Asked = TClock::now();
        Page.Stop();
        while (!Page.Done()) {
            std::this_thread::sleep_for(1ms);
        }
        Stops.push_back(std::chrono::duration<double>(TClock::now() - Asked).count());
    }
    // Here the slowest run counts, not the fastest as in the table, because the goal is an upper
    // bound on every stop.
    const double Slowest = *std::max_element(Stops.begin(), Stops.end());
    std::printf("stop during a rendering: ended after %.3f s at most (goal 1 s): %s\n", Slowest,
                Slowest <= 1.0 ? "met" : "MISSED");
    Failed += Slowest <= 1.0 ? 0 : 1;

    TLoopbackServer Hostile;
    Hostile.SetRouter(HostileRoute);
    const std::string Root = "http://127.0.0.1:" + Hostile.PortText();
    // The feed: every picture it holds found, within its bound.
    {
        const TFigures Feed = Render(Root + "/feed.html", 30000ms);
        const bool Met = Feed.Ok && static_cast<int>(Feed.Pictures) >= FeedHolds;
        std::printf("slow feed (4 batches, 1 s each, render_wait=30): %.2f s, found %zu of the "
                    "%d it holds (goal all): %s\n",
                    Feed.Seconds, Feed.Pictures, FeedHolds, Met ? "met" : "MISSED");
        Failed += Met ? 0 : 1;
    }
    // Thirty frames of 15 000 backgrounds: the whole phase within render_wait + 2 s.
    {
        const TFigures Frames = Render(Root + "/frames.html", 10000ms);
        // Only the time is judged: 10 s of bound plus 2 s. Ok is left out, so a rendering cut off
        // by its bound can still meet the goal.
        const bool Met = Frames.Seconds <= 12.0;
        std::printf("30 frames x 15000 backgrounds (render_wait=10): %.2f s (goal 12 s), %zu "
                    "kept, browser %.0f MiB, own %.0f MiB: %s\n",
                    Frames.Seconds, Frames.Pictures, Frames.BrowserMiB, Frames.OwnMiB,
                    Met ? "met" : "MISSED");
        Failed += Met ? 0 : 1;
    }
    return Failed == 0 ? 0 : 1;
}
