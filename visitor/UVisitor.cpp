#include "visitor/UVisitor.h"

#include "platform/CodePage.h"
#include "visitor/VisitorParts.h"
#include "visitor/VisitorText.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::string_view DefaultUserAgent = "zandrop.visitor/1.0 (Win32; x86; )";
constexpr std::u16string_view BusyLine = u"[Info] 系统忙，请稍后重试。";

std::u16string U16(std::string_view Ascii) {
    return std::u16string(Ascii.begin(), Ascii.end());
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

} // namespace

TVisitor::TVisitor()
    : FClient(std::make_unique<TSocketClient>()), FCookies(std::make_unique<TCookieStore>()),
      FHeaders(std::make_unique<TStringList>()), FRawBody(std::make_unique<TMemoryStream>()),
      FBody(std::make_unique<TMemoryStream>()) {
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
    FClient->SetOnConnect(nullptr);
    FClient->Close();
    // Unbound before the streams go, so that no late error of the client reaches ClientError.
    FClient->SetOnError(nullptr);
    FBody.reset();
    FRawBody.reset();
    FHeaders.reset();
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
    FTooLarge.store(false, std::memory_order_release);
}

void TVisitor::ConnectAs(TRequestStart Start) {
    if (FBusy.load(std::memory_order_acquire)) {
        Report(BusyLine);
        return;
    }
    FError.store(false, std::memory_order_release);
    FTruncated.store(false, std::memory_order_release);
    FTooLarge.store(false, std::memory_order_release);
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
    TDropped dropped;
    std::lock_guard guard(FLock);
    ClearRequestState(dropped);
    return true;
}

void TVisitor::Reset() {
    {
        std::lock_guard guard(FLock);
        ++FResetting;
        // Set before the close: a worker that gets past the close (its socket was not made
        // yet) still finds the request given up when it connects, and the work under way
        // stops at its next look.
        FAborted.store(true, std::memory_order_release);
    }
    TResetClaim claim(FLock, FResetDone, FResetting);
    // Not under the member lock: the close wakes the worker's blocked call, which then reports
    // its failure through ClientError and takes that lock itself.
    FClient->Close();
    // Declared before the lock, so what it holds is freed after the lock is let go.
    TDropped dropped;
    std::lock_guard guard(FLock);
    ClearRequestState(dropped);
}

// Large pieces are moved into Dropped rather than freed here, so that nobody waiting for the
// lock waits for memory to be handed back.
void TVisitor::ClearRequestState(TDropped& Dropped) {
    FPostContentType = FormPostType;
    FMethod = rmGet;
    FStatusLine.clear();
    FStatusCode.clear();
    FPostData.clear();
    FFormText.clear();
    ClearBodies(Dropped);
    FHeaders->Swap(Dropped.Headers);
}

// The next response is written into memory the last one already faulted in, up to a bound so
// that one huge body does not stay pinned for the life of the visitor. Of two bodies that
// shared a block the decoded one keeps it, and it moves to the raw body, which fills first.
void TVisitor::ClearBodies(TDropped& Dropped) {
    if (FRawBody->Capacity() > KeptBodyBytes) {
        FRawBody->Swap(Dropped.Raw);
    }
    if (FBody->Capacity() > KeptBodyBytes) {
        FBody->Swap(Dropped.Body);
    }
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
            TDropped dropped;
            std::lock_guard guard(FLock);
            FRawBody->Swap(dropped.Raw);
            FBody->Swap(dropped.Body);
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
    // The bytes that came stay: whether a body is whole is for its framing to tell. A server
    // that resets the connection right after its last byte makes the close fail, and emptying
    // the body then would make a whole picture look cut, to be asked for again without end.
}

// ---- address -----------------------------------------------------------------------------

void TVisitor::PutCookie(std::string_view Host, std::string_view Name, std::string_view Value,
                         bool Secure) {
    if (TCookieJar* jar = FCookies->Jar(Host); jar != nullptr && !Name.empty()) {
        jar->Store(Name, Value, Secure);
    }
}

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
    if (FCookies->Jar(FHost) != nullptr) {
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
    const TCookieJar* jar = FCookies->Jar(HostName);
    if (jar == nullptr) {
        return {};
    }
    return jar->CookieText(FScheme == "https" ? TCookieChannel::ccTls : TCookieChannel::ccPlain);
}

void TVisitor::BuildRequest(std::string& Text) {
    Text = ComposeRequest();
}

std::string TVisitor::GetRequestText() {
    std::string text;
    BuildRequest(text);
    return text;
}

// Only what a Reset may empty is read under the lock; the head itself, with a Cookie line that
// may be megabytes long, is built without it.
std::string TVisitor::ComposeRequest() {
    TRequestMethod methodCode = rmGet;
    std::string postType;
    size_t bodyLength = 0;
    {
        std::lock_guard guard(FLock);
        methodCode = FMethod;
        postType = FPostContentType;
        if (FPostContentType == FormPostType) {
            bodyLength = FFormText.size();
        } else if (FPostContentType == MultipartPostType) {
            bodyLength = FPostData.size();
        }
    }
    std::string_view method = "GET";
    if (methodCode == rmPost) {
        method = "POST";
    } else if (methodCode == rmHead) {
        method = "HEAD";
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
    if (methodCode == rmPost) {
        line("Content-Length: ", std::to_string(bodyLength));
        line("Content-Type: ", postType);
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

// ---- body decoding (bodies in UVisitorDecode.cpp) ----------------------------------------

// The caller's own calls, on the visitor's members, while no request runs.
bool TVisitor::DecodeChunked() {
    std::lock_guard guard(FLock);
    const bool whole = DecodeChunkedInto(*FRawBody, *FBody, nullptr) != TDecoded::dcFailed;
    FRawBody->Seek(0, TSeekOrigin::soEnd);
    return whole;
}

bool TVisitor::DecompressBody() {
    std::lock_guard guard(FLock);
    return Inflate(*FBody, nullptr) != TDecoded::dcFailed;
}
