// The exchange of TVisitor, phase by phase, and the response head it reads.

#include "platform/CodePage.h"
#include "visitor/UVisitor.h"
#include "visitor/VisitorParts.h"
#include "visitor/VisitorText.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

constexpr int ReceiveBlock = 4096;
// ReceiveLine looks at this many bytes at a time, as the socket client's ReceiveUntil does.
constexpr int LinePiece = 511;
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
    SendRequest();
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
    StoreHead(X.Headers, X.Fields, &FAborted);
    // An answer whose head the connection's end cut is cut, though it may hold no length to
    // fall short of: it is no empty body. A head stopped at its bound is not: it would only
    // stop there again.
    if (X.HeadCut && !X.HeadOverflow && !X.StatusCode.empty()) {
        FTruncated.store(true, std::memory_order_release);
    }

    std::lock_guard guard(FLock);
    // The framing is no part of what a Reset empties: a given-up response leaves it too.
    FContentLength = X.Fields.ContentLength;
    FContentType = X.Fields.ContentType;
    FTransferEncoding = X.Fields.TransferEncoding;
    if (!FAborted.load(std::memory_order_acquire)) {
        FStatusLine = X.StatusLine;
        FStatusCode = X.StatusCode;
        FHeaders->Swap(X.Headers);
    }
}

void TVisitor::ReadStatusLine(TExchange& X, int64_t& Budget) {
    // The line is read whether or not anything came within the wait.
    FClient->WaitForInput(FLimits.WaitTimeout);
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
    {
        TDropped dropped;
        std::lock_guard guard(FLock);
        ClearBodies(dropped);
        if (X.ReadBody) {
            X.Raw.Swap(*FRawBody);
            X.Body.Swap(*FBody);
        }
    }
    DoProgress(0);
    if (!X.ReadBody) {
        return;
    }
    const bool chunked = X.Fields.Chunked();
    const int64_t length = X.Fields.ContentLength;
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
    // Only a body that the connection's end delimits is cut by a failing connection; a framed
    // one is judged by its framing alone.
    FReadingBody.store(!chunked && length <= 0, std::memory_order_release);
    char buffer[ReceiveBlock];
    int lastCount = 0;
    while (!tooLarge) {
        if (!FClient->WaitForInput(FLimits.WaitTimeout)) {
            break;
        }
        try {
            lastCount = FClient->ReceiveData(buffer, ReceiveBlock, 0);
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
        if (lastCount <= 0 || (!chunked && length > 0 && X.Raw.Size() >= length)) {
            break;
        }
    }
    FReadingBody.store(false, std::memory_order_release);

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
            decoded = DecodeChunkedInto(X.Raw, X.Body, &FAborted);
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
    FClient->Close();
    // A Reset may have come after a phase published its part.
    AbandonIfAborted();
    if (X.ReadBody && !X.Fields.Chunked()) {
        int64_t rawSize = 0;
        {
            std::lock_guard guard(FLock);
            rawSize = FRawBody->Size();
        }
        if (rawSize < FContentLength) {
            FError.store(true, std::memory_order_release);
            FTruncated.store(true, std::memory_order_release);
            ReportFailure("Content-Length Error.");
        }
    }
    Report(u"\r\n[Info] OK. Error=" +
           std::u16string(FError.load(std::memory_order_acquire) ? u"True" : u"False") + u"\r\n");
}

// Reads one line up to CR LF the way the socket client's ReceiveUntil does (peek a piece,
// consume up to and including the delimiter, a receive time-out ends the line), with three
// differences: a CR LF split over two pieces still ends the line, a zero byte is an ordinary
// byte, and the line stops once it would take more of the header budget than is left.
TVisitor::TLineEnd TVisitor::ReceiveLine(std::string& Line, int64_t& Budget) {
    Line.clear();
    char piece[LinePiece];
    char discard[LinePiece];
    bool ended = false;
    for (;;) {
        const int count = FClient->PeekData(piece, LinePiece);
        if (count <= 0) {
            break;
        }
        const std::string_view view(piece, static_cast<size_t>(count));
        if (!Line.empty() && Line.back() == '\r' && view.front() == '\n') {
            FClient->ReceiveData(discard, 1, 0);
            Line.pop_back();
            ended = true;
            break;
        }
        const size_t found = view.find(CrLf);
        if (found != std::string_view::npos) {
            FClient->ReceiveData(discard, static_cast<int>(found) + 2, 0);
            Line.append(view.substr(0, found));
            ended = true;
            break;
        }
        FClient->ReceiveData(discard, count, 0);
        Line.append(view);
        if (static_cast<int64_t>(Line.size()) + HeaderLineCost > Budget) {
            Budget = 0;
            return TLineEnd::leOverLimit;
        }
    }
    const int64_t cost = static_cast<int64_t>(Line.size()) + 2 + HeaderLineCost;
    if (cost > Budget) {
        Budget = 0;
        return TLineEnd::leOverLimit;
    }
    Budget -= cost;
    return ended ? TLineEnd::leWithin : TLineEnd::leUnended;
}

// ---- response headers --------------------------------------------------------------------

// One pass over the header lines: every Set-Cookie line goes into the jar of the host the
// client is connected to, and the first line of each name the visitor reads gives that value.
// When Stop cuts the pass short, the cookies and fields come from the lines before.
void TVisitor::StoreHead(const TStringList& Headers, THeadFields& Fields,
                         const std::atomic<bool>* Stop) {
    TCookieJar* jar = FCookies->Jar(FClient->RemoteHost());
    const TCookieChannel channel =
        FScheme == "https" ? TCookieChannel::ccTls : TCookieChannel::ccPlain;
    std::optional<std::string_view> length;
    std::optional<std::string_view> type;
    std::optional<std::string_view> transfer;
    std::optional<std::string_view> coding;
    for (int i = 0; i < Headers.Count(); ++i) {
        if (Stop != nullptr && i % StopLookLines == StopLookLines - 1 &&
            Stop->load(std::memory_order_acquire)) {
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
            if (jar != nullptr) {
                StoreCookie(*jar, value, channel);
            }
            continue;
        }
        TakeFirst(length, name, "Content-Length", value);
        TakeFirst(type, name, "Content-Type", value);
        TakeFirst(transfer, name, "Transfer-Encoding", value);
        TakeFirst(coding, name, "Content-Encoding", value);
    }
    Fields.ContentLength = ParseDecimal32(Trim(length.value_or(""))).value_or(-1);
    const std::string_view trimmedType = Trim(type.value_or(""));
    Fields.ContentType = std::string(trimmedType.substr(0, trimmedType.find(';')));
    Fields.TransferEncoding = std::string(Trim(transfer.value_or("")));
    Fields.Coding = LowerCase(Trim(coding.value_or("")));
}

// The caller's own call, on the visitor's header list, while no request runs.
void TVisitor::ParseHeaders() {
    THeadFields fields;
    {
        std::lock_guard guard(FLock);
        StoreHead(*FHeaders, fields, nullptr);
    }
    FContentLength = fields.ContentLength;
    FContentType = fields.ContentType;
    FTransferEncoding = fields.TransferEncoding;
}

std::string TVisitor::GetResponseHead() {
    std::lock_guard guard(FLock);
    return FStatusLine + std::string(CrLf) + FHeaders->Text();
}
