#include "visitor/UVisitor.h"

#include "platform/CodePage.h"
#include "visitor/VisitorText.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::string_view DefaultUserAgent = "zandrop.visitor/1.0 (Win32; x86; )";
constexpr std::string_view FormPostType = "application/x-www-form-urlencoded";
constexpr std::string_view MultipartPostType = "multipart/form-data";
constexpr std::string_view CrLf = "\r\n";
constexpr std::u16string_view BusyLine = u"[Info] 系统忙，请稍后重试。";
constexpr int ReceiveBlock = 4096;
// ReceiveLine looks at this many bytes at a time, as the socket client's ReceiveUntil does.
constexpr int LinePiece = 511;

std::u16string U16(std::string_view Ascii) {
    return std::u16string(Ascii.begin(), Ascii.end());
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

// Releases a Reset's claim even when the close in between throws out of an event handler.
class TResetClaim {
public:
    TResetClaim(std::mutex& Lock, std::condition_variable& Done, int& Resetting)
        : FLock(Lock), FDone(Done), FResetting(Resetting) {}
    ~TResetClaim() {
        {
            std::lock_guard guard(FLock);
            --FResetting;
        }
        FDone.notify_all();
    }
    TResetClaim(const TResetClaim&) = delete;
    TResetClaim& operator=(const TResetClaim&) = delete;

private:
    std::mutex& FLock;
    std::condition_variable& FDone;
    int& FResetting;
};

// Control characters other than the tab, which a header value may hold.
bool HasControlCharacter(std::string_view Text) {
    return std::any_of(Text.begin(), Text.end(), [](char c) {
        const auto code = static_cast<unsigned char>(c);
        return (code < 32 && code != '\t') || code == 127;
    });
}

// Addresses reach the request head from pages and Location headers, which may hide a line
// break in them: control characters are sent percent-encoded, so that no address can end the
// request line or a header line early and add lines of its own.
std::string WithoutControls(std::string_view Address) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Address.size());
    for (const char c : Address) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 || code == 127) {
            out += '%';
            out += Hex[code >> 4];
            out += Hex[code & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// 1xx answers other than 101, which only answers an upgrade this client never asks for.
bool IsInterimStatus(std::string_view Code) {
    return Code.size() == 3 && Code[0] == '1' && Code != "101" && Code[1] >= '0' &&
           Code[1] <= '9' && Code[2] >= '0' && Code[2] <= '9';
}

} // namespace

TVisitor::TVisitor()
    : FClient(std::make_unique<TSocketClient>()), FCookies(std::make_unique<TRoom>()),
      FSecureCookies(std::make_unique<TRoom>()), FHeaders(std::make_unique<TStringList>()),
      FRawBody(std::make_unique<TMemoryStream>()), FBody(std::make_unique<TMemoryStream>()) {
    FClient->SetOnConnect([this](TObject* Sender) { ClientConnect(Sender); });
    FClient->SetOnError([this](TObject* Sender, int& Code) { ClientError(Sender, Code); });
    FHeaders->SetNameValueSeparator(':');
    FPostContentType = FormPostType;
    FUserAgent = DefaultUserAgent;
    FAborted.store(true, std::memory_order_release);
}

TVisitor::~TVisitor() {
    FHeaders->Clear();
    FRawBody->Clear();
    FCookies->Clear();
    FSecureCookies->Clear();
    FClient->SetOnConnect(nullptr);
    FClient->Close();
    // Unbound before the streams go, so that no late error of the client reaches ClientError.
    FClient->SetOnError(nullptr);
    FBody.reset();
    FRawBody.reset();
    FHeaders.reset();
    FSecureCookies.reset();
    FCookies.reset();
    FClient.reset();
}

// ---- requests ----------------------------------------------------------------------------

std::string TVisitor::Get(const std::string& Address) {
    BeginRequest();
    {
        std::lock_guard guard(FLock);
        FStatusCode.clear();
    }
    if (FBusy.load(std::memory_order_acquire)) {
        Report(BusyLine);
        return {};
    }
    SetAddress(Address);
    {
        std::lock_guard guard(FLock);
        FMethod = rmGet;
    }
    ConnectAs(TRequestStart::rsContinued);
    return GetPageText();
}

std::string TVisitor::Post(const std::string& Address, const std::string& Data) {
    BeginRequest();
    if (FBusy.load(std::memory_order_acquire)) {
        Report(BusyLine);
        return {};
    }
    // The previous address, exactly as it was passed, becomes the Referer of this request.
    SetReferer(FAddress);
    SetAddress(Address);
    {
        std::lock_guard guard(FLock);
        FPostData = Data;
    }
    BuildFormText();
    {
        std::lock_guard guard(FLock);
        FMethod = rmPost;
    }
    ConnectAs(TRequestStart::rsContinued);
    return GetPageText();
}

void TVisitor::Connect() {
    ConnectAs(TRequestStart::rsNew);
}

// A request starts by clearing the flags. It waits for a Reset that is under way, so that a
// Reset either ends before the request begins or finds it running and gives it up; it never
// straddles the start and leaves a half-reset request behind with Aborted() clear.
void TVisitor::BeginRequest() {
    std::unique_lock guard(FLock);
    FResetDone.wait(guard, [this] { return FResetting == 0; });
    FAborted.store(false, std::memory_order_release);
    FError.store(false, std::memory_order_release);
    FTruncated.store(false, std::memory_order_release);
}

void TVisitor::ConnectAs(TRequestStart Start) {
    if (FBusy.load(std::memory_order_acquire)) {
        Report(BusyLine);
        return;
    }
    FError.store(false, std::memory_order_release);
    FTruncated.store(false, std::memory_order_release);
    FClient->Close();
    FClient->SetRemoteHost(FHost);
    FClient->SetRemotePort(std::to_string(FPort));
    FClient->SetSecurity(FScheme == "https" ? ssTls : ssPlain);
    // A server that stalls in the TLS handshake is given up as one that stalls in its answer.
    FClient->SetHandshakeTimeOut(FLimits.WaitTimeout);
    Report(u"[Info] 正在连接到服务器： " + AnsiToUtf16(FHost + ":" + std::to_string(FPort)));
    {
        std::unique_lock guard(FLock);
        FStatusCode.clear();
        if (Start == TRequestStart::rsNew) {
            FResetDone.wait(guard, [this] { return FResetting == 0; });
            FAborted.store(false, std::memory_order_release);
        }
    }
    // Get and Post cleared the flag when they started; if it is set again, a Reset from
    // another thread has given this request up and there is nothing to connect for.
    if (AbandonIfAborted()) {
        return;
    }
    FClient->Open();
}

bool TVisitor::AbandonIfAborted() {
    if (!FAborted.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard guard(FLock);
    ClearRequestState();
    return true;
}

void TVisitor::Reset() {
    {
        std::lock_guard guard(FLock);
        ++FResetting;
        // Set before the close: a worker that gets past the close (its socket was not made
        // yet) still finds the request given up when it connects.
        FAborted.store(true, std::memory_order_release);
    }
    TResetClaim claim(FLock, FResetDone, FResetting);
    // Not under the member lock: the close wakes the worker's blocked call, which then reports
    // its failure through ClientError and takes that lock itself.
    FClient->Close();
    std::lock_guard guard(FLock);
    ClearRequestState();
}

void TVisitor::ClearRequestState() {
    FPostContentType = FormPostType;
    FMethod = rmGet;
    FStatusLine.clear();
    FStatusCode.clear();
    FPostData.clear();
    FFormText.clear();
    ClearBodies();
    FHeaders->Clear();
}

// The next response is written into memory the last one already faulted in, up to a bound so
// that one huge body does not stay pinned for the life of the visitor. Of two bodies that
// shared a block the decoded one keeps it, and it moves to the raw body, which fills first.
void TVisitor::ClearBodies() {
    FRawBody->ClearKeeping(KeptBodyBytes);
    FBody->ClearKeeping(KeptBodyBytes);
    if (FRawBody->Capacity() == 0) {
        FRawBody->Swap(*FBody);
    }
}

void TVisitor::SetReferer(const std::string& Value) {
    FReferer = Value;
}

void TVisitor::SetDefaultPostType() {
    std::lock_guard guard(FLock);
    FPostContentType = FormPostType;
}

// ---- reporting and events ----------------------------------------------------------------

void TVisitor::Report(std::u16string_view Line) {
    DoNotify(std::u16string(Line));
}

void TVisitor::ReportAnsi(std::string_view Line) {
    DoNotify(AnsiToUtf16(Line));
}

void TVisitor::ReportFailure(std::string_view What) {
    ReportAnsi("[ " + FormatNow("yyyy-MM-dd HH:nn:ss") + " ] " + std::string(What));
}

void TVisitor::DoProgress(int64_t Current) {
    if (!FOnProgress) {
        return;
    }
    // A progress display must never break the transfer it displays.
    try {
        FOnProgress(this, Current, FContentLength);
    } catch (...) {
    }
}

void TVisitor::DoHeaders(bool& Accept) {
    if (FOnHeaders) {
        FOnHeaders(this, Accept);
    }
}

void TVisitor::DoSent() {
    if (FOnSent) {
        FOnSent(this);
    }
}

// ---- socket events -----------------------------------------------------------------------

void TVisitor::ClientConnect(TObject* /*Sender*/) {
    Report(u"[Info] 连接成功.");
    FBusy.store(true, std::memory_order_release);
    // Through the client rather than on its descriptor: a Reset's close from another thread
    // may release the descriptor at any moment.
    FClient->SetReceiveTimeout(FLimits.ReceiveTimeout);
    try {
        // A Reset whose close came before this socket existed could not end the request;
        // closing here lets the exchange fail exactly as if the close had come now.
        if (FAborted.load(std::memory_order_acquire)) {
            FClient->Close();
        }
        Exchange();
    } catch (...) {
        // Whatever broke the exchange off (memory, a throwing event handler), the request
        // ends as a failed one: no connection left open, no half body, the visitor free.
        FReadingBody.store(false, std::memory_order_release);
        FError.store(true, std::memory_order_release);
        try {
            FClient->Close();
        } catch (...) {
        }
        {
            std::lock_guard guard(FLock);
            FRawBody->Clear();
            FBody->Clear();
        }
        AbandonIfAborted();
        try {
            ReportFailure("Exchange Error.");
            Report(u"\r\n[Info] OK. Error=True\r\n");
        } catch (...) {
        }
    }
    FBusy.store(false, std::memory_order_release);
}

void TVisitor::ClientError(TObject* /*Sender*/, int& SocketError) {
    // A failed TLS handshake or check says why after the code; a plain socket error has only
    // its number, as always.
    std::u16string line = u"[ERROR] CODE:" + U16(std::to_string(SocketError));
    if (const std::string& reason = SocketErrorText(); !reason.empty()) {
        line += u' ';
        line += AnsiToUtf16(reason);
    }
    Report(line);
    if (FOnSocketError) {
        FOnSocketError(this, SocketError);
    }
    FError.store(true, std::memory_order_release);
    if (FReadingBody.load(std::memory_order_acquire)) {
        FTruncated.store(true, std::memory_order_release);
    }
    std::lock_guard guard(FLock);
    FRawBody->Clear();
}

// ---- the exchange ------------------------------------------------------------------------

void TVisitor::Exchange() {
    {
        std::lock_guard guard(FLock);
        FStatusCode.clear();
    }
    Report(u"[Info] 发送请求...");
    ReportAnsi(GetRequestText());
    FClient->SendText(GetRequestText());

    std::string postBody;
    bool isPost = false;
    {
        std::lock_guard guard(FLock);
        isPost = FMethod == rmPost;
        if (FPostContentType == FormPostType) {
            postBody = FFormText;
        } else if (FPostContentType == MultipartPostType) {
            postBody = FPostData;
        }
    }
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

    // The status line and the header lines share one budget; past it the response is not
    // read any further.
    int64_t headerBudget = FLimits.MaxHeaderBytes;
    bool headerOverflow = false;
    // An interim answer (100 Continue, 103 Early Hints) has no body and is followed by the
    // real one on the same connection: its head is read and dropped, or the real head would
    // end up in the body and be saved as the picture. Every head of the response draws on the
    // one budget, so a server that sends only interim answers still ends at the bound.
    bool interim = false;
    do {
        FClient->WaitForInput(FLimits.WaitTimeout);
        std::string statusLine;
        headerOverflow = ReceiveLine(statusLine, headerBudget) == TLineEnd::leOverLimit;
        {
            std::lock_guard guard(FLock);
            FStatusLine = statusLine;
            FStatusCode.clear();
            const size_t space = statusLine.find(' ');
            if (space != std::string::npos) {
                FStatusCode = statusLine.substr(space + 1, 3);
            }
            interim = IsInterimStatus(FStatusCode);
        }
        ReportAnsi(statusLine);
        statusLine = std::string();
        if (headerOverflow) {
            FError.store(true, std::memory_order_release);
            ReportFailure("Socket Error.");
        }

        {
            std::lock_guard guard(FLock);
            FHeaders->Clear();
        }
        while (!headerOverflow) {
            std::string line;
            try {
                if (!FClient->WaitForInput(FLimits.WaitTimeout)) {
                    break;
                }
                if (ReceiveLine(line, headerBudget) == TLineEnd::leOverLimit) {
                    headerOverflow = true;
                    throw std::length_error("header block too large");
                }
                if (line.empty()) {
                    break;
                }
                std::lock_guard guard(FLock);
                FHeaders->Add(std::move(line));
            } catch (...) {
                FError.store(true, std::memory_order_release);
                ReportFailure("Socket Error.");
                break;
            }
        }
        if (interim && !headerOverflow) {
            std::string interimBlock;
            {
                std::lock_guard guard(FLock);
                interimBlock = FHeaders->Text();
            }
            ReportAnsi(interimBlock);
        }
    } while (interim && !headerOverflow);

    std::string headerBlock;
    {
        std::lock_guard guard(FLock);
        headerBlock = FHeaders->Text();
    }
    ReportAnsi(headerBlock);
    headerBlock = std::string();
    ParseHeaders();

    const bool chunked = FTransferEncoding == "chunked";
    std::string coding;
    {
        std::lock_guard guard(FLock);
        coding = LowerCase(Trim(FHeaders->Values("Content-Encoding")));
    }

    bool accept = true;
    DoHeaders(accept);
    // A header block past its bound leaves the rest of the response unread, as if refused.
    const bool readBody = accept && !headerOverflow;

    {
        std::lock_guard guard(FLock);
        ClearBodies();
    }
    int lastCount = 0;
    DoProgress(0);
    if (readBody && !chunked && FContentLength > 0) {
        // Sized once for the announced body instead of grown, and copied, step by step. Only
        // address space is taken until bytes arrive, so a length that lies costs nothing.
        std::lock_guard guard(FLock);
        FRawBody->Reserve(std::min(FContentLength, FLimits.MaxBodyBytes));
    }

    if (readBody) {
        char buffer[ReceiveBlock];
        FReadingBody.store(true, std::memory_order_release);
        do {
            if (!FClient->WaitForInput(FLimits.WaitTimeout)) {
                break;
            }
            int64_t rawSize = 0;
            try {
                lastCount = FClient->ReceiveData(buffer, ReceiveBlock, 0);
                if (lastCount > 0) {
                    std::lock_guard guard(FLock);
                    if (FRawBody->Size() + lastCount > FLimits.MaxBodyBytes) {
                        throw std::length_error("body too large");
                    }
                    FRawBody->Seek(0, TSeekOrigin::soEnd);
                    if (FRawBody->Write(buffer, lastCount) < lastCount) {
                        throw std::bad_alloc();
                    }
                    rawSize = FRawBody->Size();
                }
            } catch (...) {
                ReportFailure("Reading Error.");
                FError.store(true, std::memory_order_release);
                break;
            }
            if (lastCount > 0) {
                DoProgress(rawSize);
            }
            if (!chunked && FContentLength > 0 && rawSize >= FContentLength) {
                break;
            }
        } while (lastCount > 0);
        FReadingBody.store(false, std::memory_order_release);

        bool decoded = false;
        try {
            std::lock_guard guard(FLock);
            FBody->ClearKeeping(KeptBodyBytes);
            FRawBody->SetPosition(0);
            if (chunked) {
                decoded = DecodeChunkedLocked();
            } else {
                // Without chunking the decoded body is byte for byte the raw one: both hold
                // the one block, and whichever changes first gets a copy of its own.
                FBody->ShareFrom(*FRawBody);
                FBody->Seek(0, TSeekOrigin::soEnd);
                FRawBody->Seek(0, TSeekOrigin::soEnd);
                decoded = true;
            }
            if (coding == "gzip") {
                decoded = DecompressBodyLocked() && decoded;
            }
        } catch (...) {
            decoded = false;
        }
        if (!decoded) {
            ReportFailure("Decoding Error.");
            FError.store(true, std::memory_order_release);
        }
    }

    FClient->Close();
    // A Reset from another thread may have emptied the members while this thread was still
    // filling them; a given-up request leaves none of its results behind.
    AbandonIfAborted();

    if (readBody && !chunked) {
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
    for (;;) {
        const int count = FClient->PeekData(piece, LinePiece);
        if (count <= 0) {
            break;
        }
        const std::string_view view(piece, static_cast<size_t>(count));
        if (!Line.empty() && Line.back() == '\r' && view.front() == '\n') {
            FClient->ReceiveData(discard, 1, 0);
            Line.pop_back();
            break;
        }
        const size_t found = view.find(CrLf);
        if (found != std::string_view::npos) {
            FClient->ReceiveData(discard, static_cast<int>(found) + 2, 0);
            Line.append(view.substr(0, found));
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
    return TLineEnd::leWithin;
}

// ---- address -----------------------------------------------------------------------------

TBrowserAddress TVisitor::ParseAddress(const std::string& Address) {
    std::string_view work = Address;
    std::string_view protocol = "http";
    std::string_view host;
    std::string_view port = "80";
    std::string_view path = "/";
    std::string_view query;
    const size_t question = work.find('?');
    if (question != std::string_view::npos) {
        query = work.substr(question);
        work = work.substr(0, question);
    }
    const size_t scheme = work.find("://");
    if (scheme != std::string_view::npos) {
        protocol = work.substr(0, scheme);
        work = work.substr(scheme + 3);
    }
    const size_t slash = work.find('/');
    if (slash != std::string_view::npos) {
        path = work.substr(slash);
        work = work.substr(0, slash);
    }
    const size_t colon = work.find(':');
    if (colon != std::string_view::npos) {
        port = work.substr(colon + 1);
        host = work.substr(0, colon);
    } else {
        host = work;
    }
    TBrowserAddress result;
    result.Protocol = LowerCase(Trim(protocol));
    result.Host = LowerCase(Trim(host));
    result.Port = LowerCase(Trim(port));
    if (result.Protocol == "https" && colon == std::string_view::npos) {
        result.Port = "443";
    }
    result.Path = std::string(Trim(path));
    result.Query = std::string(Trim(query));
    return result;
}

void TVisitor::SetAddress(const std::string& Address) {
    const TBrowserAddress parts = ParseAddress(Address);
    FAddress = Address;
    FHost = parts.Host;
    FScheme = parts.Protocol == "https" ? "https" : "http";
    FPort = ParseDecimal32(parts.Port).value_or(FScheme == "https" ? 443 : 80);
    FRequestPath = parts.Path + parts.Query;
    FPath = parts.Path;
    const size_t lastSlash = parts.Path.rfind('/');
    if (lastSlash != std::string::npos) {
        FDirectory = parts.Path.substr(0, lastSlash);
    }
    ReportAnsi("RemoteHost: " + FHost);
    ReportAnsi("Port: " + std::to_string(FPort));
    ReportAnsi("Path: " + FRequestPath);
    FCookieText.clear();
    if (FCookies->GetList(FHost) != nullptr) {
        FCookieText = CookieTextOf(FHost);
    } else {
        ReportAnsi("Null: " + FClient->RemoteHost());
    }
    ReportAnsi("Cookie: " + FCookieText);
}

std::string TVisitor::GetPortText() const {
    return std::to_string(FPort);
}

// ---- request composition -----------------------------------------------------------------

std::string TVisitor::CookieTextOf(const std::string& HostName) {
    const TStringList* jar = FCookies->GetList(HostName);
    std::string text;
    if (jar == nullptr) {
        return text;
    }
    const TStringList* secure = FScheme == "https" ? nullptr : FSecureCookies->GetList(HostName);
    for (int i = 0; i < jar->Count(); ++i) {
        if (secure != nullptr && secure->IndexOf(jar->Names(i)) >= 0) {
            continue;
        }
        text += jar->Strings(i);
        text += ';';
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

void TVisitor::BuildRequest(std::string& Text) {
    std::lock_guard guard(FLock);
    Text = ComposeRequest();
}

std::string TVisitor::GetRequestText() {
    std::string text;
    BuildRequest(text);
    return text;
}

std::string TVisitor::ComposeRequest() {
    std::string_view method = "GET";
    if (FMethod == rmPost) {
        method = "POST";
    } else if (FMethod == rmHead) {
        method = "HEAD";
    }
    size_t bodyLength = 0;
    if (FPostContentType == FormPostType) {
        bodyLength = FFormText.size();
    } else if (FPostContentType == MultipartPostType) {
        bodyLength = FPostData.size();
    }
    FCookieText = CookieTextOf(FClient->RemoteHost());

    std::string head;
    auto line = [&head](std::string_view A, std::string_view B = {}) {
        head += A;
        head += B;
        head += CrLf;
    };
    head += method;
    head += ' ';
    head += WithoutControls(FRequestPath);
    line(" HTTP/1.1");
    line("Accept: */*");
    if (!FReferer.empty()) {
        line("Referer: ", WithoutControls(FReferer));
    }
    line("Accept-Language: zh-CN,en;q=0.5");
    line("Accept-Encoding: gzip");
    line("User-Agent: ", FUserAgent);
    // The host comes out of the same addresses, and a dotted address followed by white space
    // still connects, so its control characters are encoded as well.
    line("Host: ", WithoutControls(FHost));
    line("Connection: Close");
    if (FMethod == rmPost) {
        line("Content-Length: ", std::to_string(bodyLength));
        line("Content-Type: ", FPostContentType);
        line("Cache-Control: no-cache");
    }
    if (!FCookieText.empty()) {
        line("Cookie: ", FCookieText);
    }
    line("");
    return head;
}

// Items without "=" are carried over as they stand (a bare name is a form item of its own)
// and empty items are dropped, so the form text never gains an "=" the caller did not write.
void TVisitor::BuildFormText() {
    std::lock_guard guard(FLock);
    FFormText.clear();
    std::string_view rest = FPostData;
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        if (!item.empty()) {
            FFormText += '&';
            FFormText += item;
        }
        if (amp == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(amp + 1);
    }
    if (FFormText.size() > 1) {
        FFormText.erase(0, 1);
    }
}

// ---- response headers --------------------------------------------------------------------

void TVisitor::ParseHeaders() {
    std::lock_guard guard(FLock);
    TStringList* jar = FCookies->GetList(FClient->RemoteHost());
    TStringList* secure = FSecureCookies->GetList(FClient->RemoteHost());
    const bool overTls = FScheme == "https";
    for (int i = 0; i < FHeaders->Count() && jar != nullptr && secure != nullptr; ++i) {
        const std::string& line = FHeaders->Strings(i);
        const size_t colon = line.find(':');
        if (colon == std::string::npos ||
            Trim(std::string_view(line).substr(0, colon)) != "Set-Cookie") {
            continue;
        }
        const std::string_view setting = Trim(std::string_view(line).substr(colon + 1));
        const size_t semicolon = setting.find(';');
        const std::string_view pair = setting.substr(0, semicolon);
        // A pair without "=" or without a name sets nothing that could be sent back. A pair
        // with a control character in it would carry that character into every later request
        // head to this host, where a bare line break ends the Cookie line early.
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals == 0 || HasControlCharacter(pair)) {
            continue;
        }
        const std::string_view name = pair.substr(0, equals);
        const std::string_view value = pair.substr(equals + 1);
        const bool secureOnly = semicolon != std::string_view::npos &&
                                HasSecureAttribute(setting.substr(semicolon + 1));
        const int marked = secure->IndexOf(name);
        // Whoever can rewrite a plain response must not plant a cookie that TLS requests will
        // carry, nor replace or remove one that a TLS response set.
        if (!overTls && (secureOnly || marked >= 0)) {
            continue;
        }
        jar->SetValue(name, value);
        if (secureOnly && !value.empty()) {
            if (marked < 0) {
                secure->Add(std::string(name));
            }
        } else if (marked >= 0) {
            secure->Delete(marked);
        }
    }
    FContentLength = ParseDecimal32(Trim(FHeaders->Values("Content-Length"))).value_or(-1);
    const std::string type = FHeaders->Values("Content-Type");
    const std::string_view trimmed = Trim(type);
    FContentType = std::string(trimmed.substr(0, trimmed.find(';')));
    FTransferEncoding = std::string(Trim(FHeaders->Values("Transfer-Encoding")));
}

std::string TVisitor::GetResponseHead() {
    std::lock_guard guard(FLock);
    return FStatusLine + std::string(CrLf) + FHeaders->Text();
}

// ---- body decoding (bodies in UVisitorDecode.cpp) ----------------------------------------

bool TVisitor::DecodeChunked() {
    std::lock_guard guard(FLock);
    return DecodeChunkedLocked();
}

bool TVisitor::DecompressBody() {
    std::lock_guard guard(FLock);
    return DecompressBodyLocked();
}
