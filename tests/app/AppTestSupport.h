#pragma once

#include "app/UWindowControls.h"
#include "app/Unit1.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <chrono>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The one application object of a test program, made on first use on the main thread.
QApplication& GuiApp();

// The window as the tests drive it.
class TTestWindow : public TfmIndex {
public:
    // The worker of the page and of the first picture, with its watchdog and its reports.
    TRequestSlot& Slot() const { return GrabRun().FirstSlot(); }
};

// Equal bytes; on a difference, the sizes and the first offset that differs instead of the
// whole (binary) texts.
testing::AssertionResult SameBytes(const std::string& Actual, const std::string& Expected);

// ---- HTTP pieces ----

// A status line and header lines (each ending in CR LF) followed by the blank line.
std::string HttpHead(std::string_view Status, std::string_view HeaderLines);
// A complete "200 OK" answer with Content-Type and Content-Length.
std::string HttpOk(std::string_view ContentType, std::string_view Body);
// Bytes that do not compress, the same for the same seed.
std::string RandomBytes(size_t Size, unsigned Seed);
// A gzip member of exactly RawSize bytes (padded with a header comment) holding Data.
std::string GzipOfSize(std::string_view Data, size_t RawSize);
std::string Gzip(std::string_view Data);
// Data in chunked transfer coding, in chunks of ChunkSize.
std::string Chunked(std::string_view Data, size_t ChunkSize);

// The request target of a request head ("/a.jpg?x=1"), and the value of one of its headers
// (empty when it has none).
std::string RequestTarget(std::string_view Head);
std::string HeaderOf(std::string_view Head, std::string_view Name);

// Serves scripts by request target: each request for a target takes its next script, and the
// last one repeats. An unknown target gets "404 Not Found". Every request head is recorded.
class TRoutes {
public:
    using TScript = TLoopbackServer::TScript;

    void Add(const std::string& Target, std::vector<TScript> Scripts);
    void Add(const std::string& Target, const std::string& Response);
    // Runs on the server's thread when Target is requested, before its script.
    void OnRequest(const std::string& Target, std::function<void(int Hit)> Action);
    // Forgets every route, action and record.
    void Clear();

    TLoopbackServer::TRouter Router();
    std::vector<std::string> Heads() const;
    std::vector<std::string> Targets() const;
    int Hits(const std::string& Target) const;

private:
    TScript Route(const std::string& Head);

    mutable std::mutex FLock;
    std::map<std::string, std::vector<TScript>> FScripts;
    std::map<std::string, std::function<void(int)>> FActions;
    std::map<std::string, int> FHits;
    std::vector<std::string> FHeads;
};

// ---- Whole runs ----

// The fixed local time of the runs: 2024-03-07 12:00:00.
std::tm FixedTime();
constexpr std::string_view FixedStamp = "[2024-03-07 12:00:00]";
constexpr std::string_view FixedRunName = "Y2024/M03/D07/xt120000";
// The gallery page a run with these picture files writes, written out by hand.
std::string Gallery(const std::vector<std::string>& Names);
// The same with a pixel size ("640x480", or empty for none) under each picture.
std::string GalleryWithSizes(const std::vector<std::pair<std::string, std::string>>& NamesAndSizes);

// A window ready for whole runs against a loopback server: the settings file names a save
// root in a temporary folder, the clock stands still, the pauses only record themselves, the
// error box and the shell are recorded, and a safety stop ends a run that never would.
class GrabRunTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the window with a fresh one, set up as SetUp sets up the first.
    void NewWindow();
    std::string Url(const std::string& Target) const;
    // Puts Address into the address box and presses the button; returns when the run ended.
    void Run(const std::string& Address,
             std::chrono::milliseconds Limit = std::chrono::milliseconds(20000));
    std::string RunFolder() const { return SaveRoot + std::string(FixedRunName); }
    std::string RunFile(const std::string& Name) const;
    bool RunFileExists(const std::string& Name) const;
    std::vector<std::string> Memo() const;
    // The memo lines from the first one equal to From up to, not including, the next one
    // equal to To.
    std::vector<std::string> MemoBetween(std::string_view From, std::string_view To) const;
    // Runs Action on the window's thread at its next dispatch of events.
    void Later(std::function<void()> Action);

    TTempDir Dir;
    std::string SaveRoot;
    TRoutes Routes;
    TLoopbackServer Server;
    std::unique_ptr<TTestWindow> Window;
    std::vector<QString> Errors;
    std::vector<std::string> Opened;
    // What the desktop answers when asked to open a run folder.
    bool OpenWorks{true};
    std::vector<std::chrono::milliseconds> Pauses;
    // Called by every pause, on the window's thread.
    std::function<void()> OnPause;
    bool SafetyStopped{false};
};
