// The DevTools session: framing on the pipe, the table of pending calls and event dispatch.

#include "render/UDevToolsSession.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {

// One read takes at most this much; a larger message arrives over several.
constexpr size_t BlockBytes = 65536;
// A wait looks at the stop flag at least this often.
constexpr std::chrono::milliseconds StopLook{1000};

} // namespace

TDevToolsSession::TDevToolsSession(int Write, int Read, int Wake, const std::atomic<bool>* Stop,
                                   qsizetype MaxMessage, std::chrono::milliseconds WriteLimit)
    : FWrite(Write), FRead(Read), FWake(Wake), FStop(Stop), FMaxMessage(MaxMessage),
      FWriteLimit(WriteLimit) {}

void TDevToolsSession::Fail(TSessionFailure Failure, std::string Call) {
    if (Failed() || Failure == TSessionFailure::sfNone) {
        return;
    }
    FFailure = Failure;
    FFailedCall = std::move(Call);
    for (auto& [Id, Pending] : FPending) {
        if (!Pending.Done) {
            Pending.Done = true;
            Pending.Result = {TCallState::csFailed, {}};
        }
    }
}

void TDevToolsSession::On(const QString& Method, THandler Handler) {
    FHandlers[Method] = std::move(Handler);
}

int TDevToolsSession::Write(const QString& Method, const QJsonObject& Params,
                            const QString& Session) {
    if (Failed()) {
        return 0;
    }
    const int Id = ++FLastId;
    QJsonObject Message{{"id", Id}, {"method", Method}, {"params", Params}};
    if (!Session.isEmpty()) {
        Message.insert("sessionId", Session);
    }
    QByteArray Bytes = QJsonDocument(Message).toJson(QJsonDocument::Compact);
    Bytes.append('\0');
    return WriteAll(Bytes) ? Id : 0;
}

int TDevToolsSession::Send(const QString& Method, const QJsonObject& Params, const QString& Session,
                           TClock::time_point Deadline) {
    const int Id = Write(Method, Params, Session);
    if (Id != 0) {
        FPending[Id].Deadline = Deadline;
    }
    return Id;
}

void TDevToolsSession::Post(const QString& Method, const QJsonObject& Params,
                            const QString& Session) {
    Write(Method, Params, Session);
}

bool TDevToolsSession::Ready(int Id) const {
    const auto At = FPending.find(Id);
    return At == FPending.end() || At->second.Done || TClock::now() >= At->second.Deadline;
}

TCallResult TDevToolsSession::Wait(int Id) {
    const auto At = FPending.find(Id);
    if (At == FPending.end()) {
        return {TCallState::csFailed, {}};
    }
    while (!At->second.Done) {
        if (TClock::now() >= At->second.Deadline) {
            At->second.Done = true;
            At->second.Result.State = TCallState::csTimedOut;
            break;
        }
        Pump(At->second.Deadline);
    }
    TCallResult Result = std::move(At->second.Result);
    FPending.erase(At);
    return Result;
}

void TDevToolsSession::ReadUntil(TClock::time_point Until) {
    do {
        Pump(Until);
    } while (!Failed() && TClock::now() < Until);
}

void TDevToolsSession::Pump(TClock::time_point Until) {
    while (!Failed()) {
        if (FStop != nullptr && FStop->load(std::memory_order_acquire)) {
            Fail(TSessionFailure::sfStopped);
            return;
        }
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Until - TClock::now());
        pollfd Fds[2] = {{FRead, POLLIN, 0}, {FWake, POLLIN, 0}};
        const int Ready =
            ::poll(Fds, FWake >= 0 ? 2 : 1,
                   static_cast<int>(std::clamp<int64_t>(Left.count(), 0, StopLook.count())));
        if (Ready < 0 && errno != EINTR) {
            Fail(TSessionFailure::sfPipeClosed);
            return;
        }
        if (Ready <= 0 || Fds[0].revents == 0) {
            if (FWake >= 0 && Fds[1].revents != 0) {
                continue;
            }
            if (Left.count() <= 0) {
                return;
            }
            continue;
        }
        // The buffer grows in place, so a long message costs one copy of each byte.
        const qsizetype Old = FBuffer.size();
        FBuffer.resize(Old + static_cast<qsizetype>(BlockBytes));
        const ssize_t Got = ::read(FRead, FBuffer.data() + Old, BlockBytes);
        FBuffer.resize(Old + std::max<ssize_t>(Got, 0));
        if (Got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (Got <= 0) {
            Fail(TSessionFailure::sfPipeClosed);
            return;
        }
        TakeMessages();
        return;
    }
}

void TDevToolsSession::TakeMessages() {
    qsizetype Start = 0;
    while (!Failed()) {
        const qsizetype End = FBuffer.indexOf('\0', FScanned);
        if (End < 0) {
            FScanned = FBuffer.size();
            break;
        }
        QJsonParseError Error{};
        const QJsonDocument Document = QJsonDocument::fromJson(
            QByteArray::fromRawData(FBuffer.constData() + Start, End - Start), &Error);
        Start = End + 1;
        FScanned = Start;
        if (Error.error != QJsonParseError::NoError || !Document.isObject()) {
            Fail(TSessionFailure::sfBadMessage);
            return;
        }
        Dispatch(Document.object());
    }
    if (Start > 0) {
        // What stays is the start of the next message, which began in the block just read.
        FBuffer.remove(0, Start);
        FScanned -= Start;
    }
    if (FBuffer.size() > FMaxMessage) {
        Fail(TSessionFailure::sfBadMessage);
    }
}

void TDevToolsSession::Dispatch(QJsonObject Message) {
    if (const QJsonValue Id = Message.value("id"); !Id.isUndefined()) {
        const auto At = FPending.find(Id.toInt());
        // Posted calls and calls given up: nobody waits for them.
        if (At != FPending.end() && !At->second.Done) {
            At->second.Done = true;
            At->second.Result = {TCallState::csAnswered, std::move(Message)};
        }
        return;
    }
    const auto At = FHandlers.find(Message.value("method").toString());
    if (At == FHandlers.end()) {
        return;
    }
    // A handler may register others, which would move this one.
    const THandler Handler = At->second;
    Handler(Message.value("params").toObject(), Message.value("sessionId").toString());
}

bool TDevToolsSession::WriteAll(const QByteArray& Bytes) {
    qsizetype Sent = 0;
    // A browser that stops reading is as stuck as one that stops answering.
    const auto Deadline = TClock::now() + FWriteLimit;
    while (Sent < Bytes.size()) {
        const ssize_t Put =
            ::write(FWrite, Bytes.constData() + Sent, static_cast<size_t>(Bytes.size() - Sent));
        if (Put > 0) {
            Sent += Put;
            continue;
        }
        if (Put < 0 && errno == EINTR) {
            continue;
        }
        if (Put < 0 && errno == EAGAIN) {
            const bool Stopped = FStop != nullptr && FStop->load(std::memory_order_acquire);
            if (Stopped || TClock::now() >= Deadline) {
                Fail(Stopped ? TSessionFailure::sfStopped : TSessionFailure::sfNoAnswer, "write");
                return false;
            }
            pollfd Out{FWrite, POLLOUT, 0};
            ::poll(&Out, 1, 100);
            continue;
        }
        Fail(TSessionFailure::sfPipeClosed);
        return false;
    }
    return true;
}
