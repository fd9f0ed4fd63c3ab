#pragma once

// The DevTools protocol as the browser speaks it on a pipe: NUL-separated JSON messages, calls
// that wait for their answers each within a time limit of its own, and events handed to the
// handlers of their method as they arrive.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

enum class TSessionFailure {
    sfNone,
    // The browser closed its end: it ended or was killed.
    sfPipeClosed,
    // A message was no JSON object, or grew past the size bound before its end.
    sfBadMessage,
    // Stop was asked.
    sfStopped,
    // A call that the session could not go on without was not answered in time.
    sfNoAnswer,
    // The page the session drives crashed or went away.
    sfCrashed,
};

enum class TCallState {
    // The answer is in Answer; it may hold an "error" member of the browser's own.
    csAnswered,
    // Its time limit passed first; a later answer is dropped.
    csTimedOut,
    // The session failed before the answer came.
    csFailed,
};

struct TCallResult {
    TCallState State{TCallState::csFailed};
    QJsonObject Answer;
    bool Answered() const { return State == TCallState::csAnswered; }
    // The "result" member of the answer.
    QJsonObject Result() const { return Answer.value("result").toObject(); }
};

class TDevToolsSession {
public:
    using TClock = std::chrono::steady_clock;
    // Params and the session the event came from (empty for the browser's own).
    using THandler = std::function<void(const QJsonObject& Params, const QString& Source)>;

    static constexpr qsizetype DefaultMaxMessage = qsizetype{256} << 20;

    // Write and Read are the ends of the pipes (or one socket for both); Wake, when readable,
    // and Stop, when set, end every wait. Write must not block.
    TDevToolsSession(int Write, int Read, int Wake, const std::atomic<bool>* Stop,
                     qsizetype MaxMessage = DefaultMaxMessage,
                     std::chrono::milliseconds WriteLimit = std::chrono::seconds(10));

    TSessionFailure Failure() const { return FFailure; }
    bool Failed() const { return FFailure != TSessionFailure::sfNone; }
    // The method of the call that failed the session, when one did.
    const std::string& FailedCall() const { return FFailedCall; }
    // Fails the session once: every pending call fails with it; later failures are not kept.
    void Fail(TSessionFailure Failure, std::string Call = {});

    // Calls Handler for every event of Method from now on, also while a call waits.
    void On(const QString& Method, THandler Handler);

    // Sends a call whose answer is awaited until Deadline; its id, or 0 when the session failed.
    int Send(const QString& Method, const QJsonObject& Params, const QString& Session,
             TClock::time_point Deadline);
    // Sends a call whose answer nobody waits for; it is dropped when it comes.
    void Post(const QString& Method, const QJsonObject& Params = {}, const QString& Session = {});
    // Whether Wait(Id) would return at once: the answer came, the session failed or the call's
    // time limit passed.
    bool Ready(int Id) const;
    // Waits for the answer to a call that Send made. Each id is waited for once.
    TCallResult Wait(int Id);
    TCallResult Call(const QString& Method, const QJsonObject& Params, const QString& Session,
                     TClock::time_point Deadline) {
        return Wait(Send(Method, Params, Session, Deadline));
    }

    // Handles what arrives until Until, or until the session fails.
    void ReadUntil(TClock::time_point Until);
    // Handles what arrives until Until; returns after the first block read.
    void Pump(TClock::time_point Until);

    // For tests: calls still waiting for their answers.
    size_t PendingCalls() const { return FPending.size(); }

private:
    struct TPending {
        TClock::time_point Deadline;
        bool Done{false};
        TCallResult Result;
    };

    bool WriteAll(const QByteArray& Bytes);
    int Write(const QString& Method, const QJsonObject& Params, const QString& Session);
    void TakeMessages();
    void Dispatch(QJsonObject Message);

    int FWrite;
    int FRead;
    int FWake;
    const std::atomic<bool>* FStop;
    qsizetype FMaxMessage;
    std::chrono::milliseconds FWriteLimit;
    int FLastId{0};
    // Bytes read and not yet taken; the search for the next NUL resumes at FScanned.
    QByteArray FBuffer;
    qsizetype FScanned{0};
    std::map<int, TPending> FPending;
    std::unordered_map<QString, THandler> FHandlers;
    TSessionFailure FFailure{TSessionFailure::sfNone};
    std::string FFailedCall;
};
