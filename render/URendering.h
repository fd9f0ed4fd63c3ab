#pragma once

#include "core/UKeySet.h"
#include "render/UDevToolsSession.h"
#include "render/URenderedPage.h"

#include <QJsonObject>
#include <QString>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The size of the window the browser renders the page in: a desktop's screen.
inline constexpr int ViewWidth = 1920;
inline constexpr int ViewHeight = 1080;

// One rendering on a started browser, phase by phase: attach to a new page, load it, scroll
// and settle, read the cookies, collect what every frame shows. Every phase keeps to the
// bounds: loading, scrolling and settling end by SettleEnd, reading the cookies and the frames
// by End. The rendering writes its findings into the result it was given.
class TRendering {
public:
    using TClock = std::chrono::steady_clock;

    TRendering(const TRenderSettings& Settings, TDevToolsSession& Session, TRenderResult& Result,
               TClock::time_point Begin);
    TRendering(const TRendering&) = delete;
    TRendering& operator=(const TRendering&) = delete;

    void Run(const std::string& Address);

private:
    // What the page's documents asked for, kept while the page settles.
    struct TPictureRequests {
        struct TRequest {
            // Where the chain of redirections started: the run's client follows them itself.
            std::string Url;
            bool Good{false};
        };
        // By session and request id; the order of the first sight is kept apart.
        std::map<std::string, size_t> Index;
        std::vector<TRequest> Requests;
        TClock::time_point LastStart{};
    };
    // One frame's document while it is read: the world made for the page script, then the
    // script's evaluation; each call's id is 0 once answered.
    struct TFrame {
        QString Session;
        QString Id;
        std::string Url;
        int World{0};
        int Found{0};
    };
    // Every frame tree and every frame, read at once.
    struct TFrameReads {
        std::vector<QString> Sessions;
        // The frame tree call of each session.
        std::vector<int> Trees;
        std::vector<TFrame> Frames;
        // What each frame's document shows, frame by frame.
        std::vector<std::vector<std::string>> Found;
        // The calls still awaited.
        size_t Left{0};
    };

    // ---- Calls ----
    std::optional<QJsonObject> Need(const QString& Method, const QJsonObject& Params = {},
                                    const QString& On = {});
    TCallResult Evaluate(const char* Script, TClock::time_point Deadline);

    // ---- Events ----
    void HandleEvents();
    void HandleNetworkEvents();
    void HandleTargetEvents();
    void HandlePageEvents();
    static QJsonObject NetworkWithoutBodies();
    static QJsonObject AutoAttach();

    // ---- Phases ----
    bool Attach();
    void Load(const std::string& Address);
    void ScrollAndSettle();
    void ReadCookies();
    void Collect();

    // ---- Frames ----
    std::vector<std::vector<std::string>> ReadFrames();
    void TakeTrees(TFrameReads& Reads, bool Timeout);
    void AddFrames(TFrameReads& Reads, const QString& Session, const QJsonObject& Tree);
    void TakeFrames(TFrameReads& Reads, bool Timeout);
    void Skip(const std::string& Url, const TCallResult& Result);
    void Keep(const std::string& Address);

    const TRenderSettings& FSettings;
    TDevToolsSession& FSession;
    TRenderResult& FResult;
    const TClock::time_point FSettleEnd;
    const TClock::time_point FEnd;
    TPictureRequests FPictures;
    QString FMainTarget;
    QString FMainSession;
    std::vector<QString> FFrameSessions;
    std::map<QString, std::string> FFrameUrls;
    QString FUserAgent;
    bool FLoaded{false};
    // The keys of every address met, kept or past the cap: past it only a count is wanted.
    TKeySet FSeen;
};
