// The exchange of TVisitor, phase by phase, and the response head it reads.

#include "platform/CodePage.h"
#include "visitor/UVisitor.h"
#include "visitor/VisitorParts.h"
#include "visitor/VisitorText.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

constexpr int ReceiveBlock = 4096;
// Header lines taken between two looks at the stop flag: well under a millisecond of work.
constexpr int StopLookLines = 1024;

// 1xx answers other than 101, which only answers an upgrade this client never asks for.
bool IsInterimStatus(std::string_view Code) {
    return Code.size() == 3 && Code[0] == '1' && Code != "101" && Code[1] >= '0' &&
           Code[1] <= '9' && Code[2] >= '0' && Code[2] <= '9';
}

// Control characters other than the tab, which a header value may hold.
bool HasControlCharacter(std::string_view Text) {
    return std::any_of(Text.begin(), Text.end(), [](char c) {
        const auto code = static_cast<unsigned char>(c);
        return (code < 32 && code != '\t') || code == 127;
    });
}

// Whether the attributes of a Set-Cookie value (the text after its first ";") hold Secure.
bool HasSecureAttribute(std::string_view Attributes) {
    while (!Attributes.empty()) {
        const size_t end = Attributes.find(';');
        const std::string_view attribute = Attributes.substr(0, end);
        if (SameText(Trim(attribute.substr(0, attribute.find('='))), "Secure")) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        Attributes.remove_prefix(end + 1);
    }
    return false;
}

// Stores the cookie of one Set-Cookie value (the text after the header line's colon).
void StoreCookie(TCookieJar& Jar, std::string_view Setting, TCookieChannel Channel) {
    Setting = Trim(Setting);
    const size_t semicolon = Setting.find(';');
    const std::string_view pair = Setting.substr(0, semicolon);
    // A pair without "=" sets nothing that could be sent back. A pair with a control character
    // in it would carry that character into every later request head to this host, where a
    // bare line break ends the Cookie line early.
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos || HasControlCharacter(pair)) {
        return;
    }
    const std::string_view name = pair.substr(0, equals);
    const std::string_view value = pair.substr(equals + 1);
    const bool secureOnly =
        semicolon != std::string_view::npos && HasSecureAttribute(Setting.substr(semicolon + 1));
    // Whoever can rewrite a plain response must not plant a cookie that TLS requests will
    // carry, nor replace or remove one that a TLS response set.
    if (Channel == TCookieChannel::ccPlain && (secureOnly || Jar.Find(name).Secure)) {
        return;
    }
    Jar.Store(name, value, secureOnly);
}

// Whether the server leaves the connection open after an answer with this status line and
// Connection field: HTTP/1.1 unless it says close, HTTP/1.0 only when it says keep-alive.
bool KeepsAlive(std::string_view StatusLine, std::string_view Connection) {
    bool close = false;
    bool keepAlive = false;
    while (!Connection.empty()) {
        const size_t comma = Connection.find(',');
        const std::string_view token = Trim(Connection.substr(0, comma));
        close = close || token == "close";
        keepAlive = keepAlive || token == "keep-alive";
        if (comma == std::string_view::npos) {
            break;
        }
        Connection.remove_prefix(comma + 1);
    }
    if (close) {
        return false;
    }
    if (StatusLine.starts_with("HTTP/1.1 ")) {
        return true;
    }
    return StatusLine.starts_with("HTTP/1.0 ") && keepAlive;
}

// Answers that never have a body, whatever their head says.
bool WithoutBody(std::string_view Code, bool Head) {
    return Head || Code == "204" || Code == "304";
}

void TakeFirst(std::optional<std::string_view>& Found, std::string_view Name,
               std::string_view Wanted, std::string_view Value) {
    if (!Found && Name.size() == Wanted.size() && SameText(Name, Wanted)) {
        Found = Value;
    }
}

} // namespace

// ---- the exchange ------------------------------------------------------------------------

// One request and its response. Each phase builds its part in the exchange's own state,
// without the lock, and publishes it under the lock when it ends; a Reset from another thread
// therefore never waits for the work, and the work stops soon after a Reset.
void TVisitor::Exchange() {
    TExchange x;
    if (FKeptReused) {
        FQuietErrors.store(true, std::memory_order_release);
    }
    SendRequest();
    if (FKeptReused) {
        const TAnswerStart start = AwaitAnswer();
        if (start == TAnswerStart::asStale) {
            FKeptStale = true;
            // A reset connection fails its shutdown as well.
            FClient->Close();
        }
        FQuietErrors.store(false, std::memory_order_release);
        if (FKeptStale) {
            return;
        }
        x.Waited = true;
    }
    ReadHead(x);
    bool accept = true;
    DoHeaders(accept);
    // A header block past its bound leaves the rest of the response unread, as if refused.
    x.ReadBody = accept && !x.HeadOverflow;
    ReadBody(x);
    if (x.ReadBody) {
        DecodeBody(x);
    }
    FinishExchange(x);
}

// The send over a connection that the server has closed may even succeed: only the answer tells.
// A server that closed the connection (or reset it) before the first byte never began to work on
// the request.
TVisitor::TAnswerStart TVisitor::AwaitAnswer() {
    bool readable = false;
    FClient->WaitReady(&readable, nullptr, nullptr, FLimits.WaitTimeout);
    TAnswerStart start = TAnswerStart::asSilent;
    if (readable) {
        char byte = 0;
        start = FClient->PeekData(&byte, 1) == 1 ? TAnswerStart::asBegun : TAnswerStart::asStale;
    }
    return start;
}

// Sends the request head, and the body of a POST. Takes, with the status code emptied: the
// method and the post data.
void TVisitor::SendRequest() {
    std::string postBody;
    bool isPost = false;
    {
        std::lock_guard guard(FLock);
        FStatusCode.clear();
        isPost = FMethod == rmPost;
        if (FPostContentType == FormPostType) {
            postBody = FFormText;
        } else if (FPostContentType == MultipartPostType) {
            postBody = FPostData;
        }
    }
    Report(u"[Info] 发送请求...");
    const std::string head = GetRequestText();
    ReportAnsi(head);
    FClient->SendText(head);
    if (isPost) {
        ReportAnsi(postBody);
        TMemoryStream stream;
        try {
            stream.Write(postBody.data(), static_cast<int64_t>(postBody.size()));
        } catch (...) {
        }
        stream.SetPosition(0);
        FClient->SendFromStream(&stream);
    }
    Report(u"发送成功，等待服务器返回...");
    DoSent();
}

// Reads the status line and the header lines, past any interim answers, and takes the cookies
// and the framing from them. Publishes: the status line and code, the header list, and the
// length, type and transfer coding.
void TVisitor::ReadHead(TExchange& X) {
    // The status line and the header lines share one budget; past it the response is not
    // read any further. An interim answer (100 Continue, 103 Early Hints) has no body and is
    // followed by the real one on the same connection: its head is read and dropped, or the
    // real head would end up in the body and be saved as the picture. Every head of the
    // response draws on the one budget, so a server that sends only interim answers still
    // ends at the bound.
    int64_t budget = FLimits.MaxHeaderBytes;
    bool interim = false;
    do {
        ReadStatusLine(X, budget);
        interim = IsInterimStatus(X.StatusCode);
        ReadHeaderLines(X, budget);
        if (interim && !X.HeadOverflow) {
            ReportAnsi(X.Headers.Text());
        }
    } while (interim && !X.HeadOverflow);
    ReportAnsi(X.Headers.Text());
    std::vector<std::string> cookies;
    ReadHeadFields(X.Headers, X.Fields, cookies, &FAborted);
    X.ServerKeepsAlive = KeepsAlive(X.StatusLine, X.Fields.Connection);

    // The framing and the cookies go with the rest of the head: a given-up answer leaves none of
    // them, and the previous framing stays, as a Reset leaves it.
    const bool published = Publish([&] {
        FContentLength = X.Fields.ContentLength;
        FContentType = X.Fields.ContentType;
        FTransferEncoding = X.Fields.TransferEncoding;
        FStatusLine = X.StatusLine;
        FStatusCode = X.StatusCode;
        FHeaders->Swap(X.Headers);
    });
    // Only this thread touches the cookie store during a request, and a Reset leaves it alone:
    // storing them after the lock is let go changes nothing a Reset could see.
    if (published) {
        StoreCookies(cookies);
    }
}

void TVisitor::ReadStatusLine(TExchange& X, int64_t& Budget) {
    // The line is read whether or not anything came within the wait.
    if (!std::exchange(X.Waited, false)) {
        FClient->WaitForInput(FLimits.WaitTimeout);
    }
    X.HeadOverflow = ReceiveLine(X.StatusLine, Budget) == TLineEnd::leOverLimit;
    X.StatusCode.clear();
    const size_t space = X.StatusLine.find(' ');
    if (space != std::string::npos) {
        X.StatusCode = X.StatusLine.substr(space + 1, 3);
    }
    ReportAnsi(X.StatusLine);
    if (X.HeadOverflow) {
        FError.store(true, std::memory_order_release);
        ReportFailure("Socket Error.");
    }
}

// Header lines up to the empty line that ends the head, the end of the waits or the bound.
void TVisitor::ReadHeaderLines(TExchange& X, int64_t& Budget) {
    X.Headers.Clear();
    X.HeadCut = false;
    while (!X.HeadOverflow && !FAborted.load(std::memory_order_acquire)) {
        std::string line;
        try {
            if (!FClient->WaitForInput(FLimits.WaitTimeout)) {
                X.HeadCut = true;
                break;
            }
            const TLineEnd end = ReceiveLine(line, Budget);
            if (end == TLineEnd::leOverLimit) {
                X.HeadOverflow = true;
                throw std::length_error("header block too large");
            }
            if (line.empty()) {
                // Only an empty line that came with its CR LF ends the head.
                X.HeadCut = end == TLineEnd::leUnended;
                break;
            }
            X.Headers.Add(std::move(line));
        } catch (...) {
            FError.store(true, std::memory_order_release);
            ReportFailure("Socket Error.");
            break;
        }
    }
}

// Receives the body as it comes, block by block, with progress after each. Takes: the memory
// of the last bodies. Publishes: the raw body.
void TVisitor::ReadBody(TExchange& X) {
    bool head = false;
    {
        TDropped dropped;
        std::lock_guard guard(FLock);
        head = FMethod == rmHead;
        ClearBodies(dropped);
        if (X.ReadBody) {
            X.Raw.Swap(*FRawBody);
            X.Body.Swap(*FBody);
        }
    }
    const bool chunked = X.Fields.Chunked();
    const int64_t length = X.Fields.ContentLength;
    // Over a kept connection the answer must end where its framing says, for the next one
    // follows on the same connection; without one it ends where the connection does.
    const bool kept = FPool != nullptr;
    const bool noBody = kept && (WithoutBody(X.StatusCode, head) || (!chunked && length == 0));
    DoProgress(0);
    if (noBody) {
        X.EndedAtFraming = true;
    }
    if (!X.ReadBody) {
        return;
    }
    // A body that announces more than a body may hold is given up before its first byte: it
    // could only be read up to the bound and thrown away.
    bool tooLarge = !chunked && length > FLimits.MaxBodyBytes;
    if (tooLarge) {
        FTooLarge.store(true, std::memory_order_release);
        ReportFailure("Reading Error.");
        FError.store(true, std::memory_order_release);
    }
    if (!chunked && length > 0 && !tooLarge) {
        // Sized once for the announced body instead of grown, and copied, step by step. Only
        // address space is taken until bytes arrive, so a length that lies costs nothing.
        X.Raw.Reserve(std::min(length, FLimits.MaxBodyBytes));
    }
    const uint64_t errorsBefore = FSocketErrors.load(std::memory_order_acquire);
    TChunkFrame frame;
    char buffer[ReceiveBlock];
    int lastCount = 0;
    while (!tooLarge && !noBody) {
        if (!FClient->WaitForInput(FLimits.WaitTimeout)) {
            break;
        }
        int want = ReceiveBlock;
        if (kept && !chunked && length > 0) {
            // Not a byte of whatever may follow the body on the connection.
            want = static_cast<int>(std::min<int64_t>(want, length - X.Raw.Size()));
        }
        try {
            lastCount = FClient->ReceiveData(buffer, want, 0);
            if (lastCount > 0) {
                if (X.Raw.Size() + lastCount > FLimits.MaxBodyBytes) {
                    tooLarge = true;
                    FTooLarge.store(true, std::memory_order_release);
                    throw std::length_error("body too large");
                }
                X.Raw.Seek(0, TSeekOrigin::soEnd);
                if (X.Raw.Write(buffer, lastCount) < lastCount) {
                    throw std::bad_alloc();
                }
            }
        } catch (...) {
            ReportFailure("Reading Error.");
            FError.store(true, std::memory_order_release);
            break;
        }
        if (lastCount > 0) {
            DoProgress(X.Raw.Size());
        }
        if (kept && chunked && lastCount > 0) {
            const auto count = static_cast<size_t>(lastCount);
            if (frame.Feed(std::string_view(buffer, count)) == count && frame.Done()) {
                X.EndedAtFraming = true;
                break;
            }
            if (frame.Done()) {
                // Bytes past the last chunk that nobody asked for: the connection is spoilt.
                break;
            }
        }
        if (lastCount <= 0 || (!chunked && length > 0 && X.Raw.Size() >= length)) {
            break;
        }
    }
    if (kept && !noBody && !chunked && length > 0) {
        X.EndedAtFraming = X.Raw.Size() == length;
    }
    // Only a body that the connection's end delimits is cut by a failing connection; a framed
    // one is judged by its framing alone.
    X.ConnectionFailed =
        !chunked && length <= 0 && FSocketErrors.load(std::memory_order_acquire) != errorsBefore;

    Publish([&] {
        FRawBody->ShareFrom(X.Raw);
        FRawBody->Seek(0, TSeekOrigin::soEnd);
    });
}

// Undoes the chunked and the gzip coding; a Reset stops either at its next look, and the
// request then ends as given up, with nothing decoded to report. Publishes: the decoded body.
void TVisitor::DecodeBody(TExchange& X) {
    TDecoded decoded = TDecoded::dcWhole;
    try {
        if (X.Fields.Chunked()) {
            const TDechunked dechunked = DecodeChunkedInto(X.Raw, X.Body, &FAborted);
            decoded = dechunked.Result;
            X.LastChunkMissing = dechunked.LastChunkMissing;
            if (dechunked.DataShort) {
                FError.store(true, std::memory_order_release);
            }
        } else {
            // Without chunking the decoded body is byte for byte the raw one: both hold the one
            // block, and whichever changes first gets a copy of its own.
            X.Body.ShareFrom(X.Raw);
            X.Body.Seek(0, TSeekOrigin::soEnd);
        }
        if (decoded != TDecoded::dcStopped && X.Fields.Coding == "gzip") {
            const TDecoded inflated = Inflate(X.Body, &FAborted);
            if (inflated != TDecoded::dcWhole) {
                decoded = inflated;
            }
        }
    } catch (...) {
        decoded = TDecoded::dcFailed;
    }
    if (decoded == TDecoded::dcStopped) {
        return;
    }
    if (decoded == TDecoded::dcFailed) {
        ReportFailure("Decoding Error.");
        FError.store(true, std::memory_order_release);
    }

    Publish([&] { FBody->Swap(X.Body); });
}

// Closes the connection, lets a given-up request leave nothing behind, checks the body
// against its announced length and reports the closing line.
void TVisitor::FinishExchange(const TExchange& X) {
    const bool keep = FPool && X.ServerKeepsAlive && X.EndedAtFraming && !X.HeadOverflow &&
                      !X.HeadCut && !FError.load(std::memory_order_acquire) &&
                      !FAborted.load(std::memory_order_acquire);
    if (!keep || !ParkConnection()) {
        FClient->Close();
    }
    // A Reset may have come after a phase published its part.
    AbandonIfAborted();
    TEndFacts facts;
    facts.HeadCut = X.HeadCut && !X.HeadOverflow && !X.StatusCode.empty();
    facts.BodyRead = X.ReadBody;
    facts.Chunked = X.Fields.Chunked();
    facts.LastChunkMissing = X.LastChunkMissing;
    facts.ContentLength = X.Fields.ContentLength;
    facts.ConnectionFailed = X.ConnectionFailed;
    {
        std::lock_guard guard(FLock);
        facts.RawSize = FRawBody->Size();
    }
    const TCutVerdict verdict = JudgeEnd(facts);
    if (verdict.ShortOfLength) {
        FError.store(true, std::memory_order_release);
        ReportFailure("Content-Length Error.");
    }
    if (verdict.Cut) {
        FTruncated.store(true, std::memory_order_release);
    }
    Report(u"\r\n[Info] OK. Error=" +
           std::u16string(FError.load(std::memory_order_acquire) ? u"True" : u"False") + u"\r\n");
}

// An answer whose head the connection's end cut is cut, though it may hold no length to fall
// short of: it is no empty body. A body is judged by its framing: a chunked one by its last
// chunk, a sized one by its length, and only one that the connection's end delimits by how the
// connection went while it was read. How the close went counts for nothing.
TVisitor::TCutVerdict TVisitor::JudgeEnd(const TEndFacts& Facts) {
    TCutVerdict verdict;
    verdict.ShortOfLength = Facts.BodyRead && !Facts.Chunked && Facts.RawSize < Facts.ContentLength;
    bool bodyCut = false;
    if (Facts.BodyRead) {
        if (Facts.Chunked) {
            bodyCut = Facts.LastChunkMissing;
        } else if (Facts.ContentLength > 0) {
            bodyCut = verdict.ShortOfLength;
        } else {
            bodyCut = Facts.ConnectionFailed;
        }
    }
    verdict.Cut = Facts.HeadCut || bodyCut;
    return verdict;
}

// Reads one line up to CR LF with the socket client's bounded ReceiveUntil: a CR LF split over
// two pieces still ends the line, a zero byte is an ordinary byte, and the line stops once it
// would take more of the header budget than is left.
TVisitor::TLineEnd TVisitor::ReceiveLine(std::string& Line, int64_t& Budget) {
    const int64_t room = Budget - HeaderLineCost;
    const TUntilEnd end =
        FClient->ReceiveUntil(std::string(CrLf), room > 0 ? static_cast<size_t>(room) : 0, Line);
    const int64_t cost = static_cast<int64_t>(Line.size()) + 2 + HeaderLineCost;
    if (end == ueOverLimit || cost > Budget) {
        Budget = 0;
        return TLineEnd::leOverLimit;
    }
    Budget -= cost;
    return end == ueFound ? TLineEnd::leWithin : TLineEnd::leUnended;
}

// ---- response headers --------------------------------------------------------------------

// One pass over the header lines: the value of every Set-Cookie line is kept, in order, and the
// first line of each name the visitor reads gives that value. When Stop cuts the pass short,
// the cookies and fields come from the lines before.
bool TVisitor::ReadHeadFields(const TStringList& Headers, THeadFields& Fields,
                              std::vector<std::string>& Cookies, const std::atomic<bool>* Stop) {
    std::optional<std::string_view> length;
    std::optional<std::string_view> type;
    std::optional<std::string_view> transfer;
    std::optional<std::string_view> coding;
    std::optional<std::string_view> connection;
    bool whole = true;
    for (int i = 0; i < Headers.Count(); ++i) {
        if (Stop != nullptr && i % StopLookLines == StopLookLines - 1 &&
            Stop->load(std::memory_order_acquire)) {
            whole = false;
            break;
        }
        const std::string_view line = Headers.Strings(i);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 1);
        if (Trim(name) == "Set-Cookie") {
            Cookies.emplace_back(value);
            continue;
        }
        TakeFirst(length, name, "Content-Length", value);
        TakeFirst(type, name, "Content-Type", value);
        TakeFirst(transfer, name, "Transfer-Encoding", value);
        TakeFirst(coding, name, "Content-Encoding", value);
        TakeFirst(connection, name, "Connection", value);
    }
    Fields.ContentLength = ParseDecimal32(Trim(length.value_or(""))).value_or(-1);
    const std::string_view trimmedType = Trim(type.value_or(""));
    Fields.ContentType = std::string(trimmedType.substr(0, trimmedType.find(';')));
    Fields.TransferEncoding = std::string(Trim(transfer.value_or("")));
    Fields.Coding = LowerCase(Trim(coding.value_or("")));
    Fields.Connection = LowerCase(Trim(connection.value_or("")));
    return whole;
}

void TVisitor::StoreCookies(const std::vector<std::string>& Cookies) {
    const auto Guard = FCookies->Lock();
    TCookieJar* jar = FCookies->Jar(FClient->RemoteHost());
    if (jar == nullptr) {
        return;
    }
    const TCookieChannel channel =
        FScheme == "https" ? TCookieChannel::ccTls : TCookieChannel::ccPlain;
    for (const std::string& setting : Cookies) {
        StoreCookie(*jar, setting, channel);
    }
}

void TVisitor::ParseHeaders() {
    AssertBetweenRequests();
    THeadFields fields;
    std::vector<std::string> cookies;
    {
        std::lock_guard guard(FLock);
        ReadHeadFields(*FHeaders, fields, cookies, nullptr);
    }
    StoreCookies(cookies);
    FContentLength = fields.ContentLength;
    FContentType = fields.ContentType;
    FTransferEncoding = fields.TransferEncoding;
}

std::string TVisitor::GetResponseHead() {
    std::lock_guard guard(FLock);
    return FStatusLine + std::string(CrLf) + FHeaders->Text();
}
