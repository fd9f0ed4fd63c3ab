#include "visitor/UVisitor.h"

#include "platform/CodePage.h"
#include "visitor/VisitorParts.h"
#include "visitor/VisitorText.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

constexpr std::string_view DefaultUserAgent = "zandrop.visitor/1.0 (Win32; x86; )";
constexpr std::u16string_view BusyLine = u"[Info] 系统忙，请稍后重试。";

std::u16string U16(std::string_view Ascii) {
    return std::u16string(Ascii.begin(), Ascii.end());
}

// The Resets under way on this thread, innermost first. The close of a Reset may raise the
// error event on the resetting thread, and a request that a handler starts there must not wait
// for the Reset around it.
struct TResetFrame {
    const TVisitor* Visitor;
    const TResetFrame* Outer;
};
thread_local const TResetFrame* ResetsHere = nullptr;

bool ResetRunsHere(const TVisitor* Visitor) {
    for (const TResetFrame* frame = ResetsHere; frame != nullptr; frame = frame->Outer) {
        if (frame->Visitor == Visitor) {
            return true;
        }
    }
    return false;
}

// Releases a Reset's claim even when the close in between throws out of an event handler.
class TResetClaim {
public:
    TResetClaim(const TVisitor* Visitor, std::mutex& Lock, std::condition_variable& Done,
                int& Resetting)
        : FFrame{Visitor, ResetsHere}, FLock(Lock), FDone(Done), FResetting(Resetting) {
        ResetsHere = &FFrame;
    }
    ~TResetClaim() {
        ResetsHere = FFrame.Outer;
        {
            std::lock_guard guard(FLock);
            --FResetting;
        }
        FDone.notify_all();
    }
    TResetClaim(const TResetClaim&) = delete;
    TResetClaim& operator=(const TResetClaim&) = delete;

private:
    TResetFrame FFrame;
    std::mutex& FLock;
    std::condition_variable& FDone;
    int& FResetting;
};

// Counts a Get, Post or Connect while it runs, also when it leaves by an exception.
class TRequestCount {
public:
    explicit TRequestCount(std::atomic<int>& Count) : FCount(Count) {
        FCount.fetch_add(1, std::memory_order_acq_rel);
    }
    ~TRequestCount() { FCount.fetch_sub(1, std::memory_order_acq_rel); }
    TRequestCount(const TRequestCount&) = delete;
    TRequestCount& operator=(const TRequestCount&) = delete;

private:
    std::atomic<int>& FCount;
};

// Addresses reach the request head from pages and Location headers, which may hide a line
// break in them: control characters are sent percent-encoded, so that no address can end the
// request line or a header line early and add lines of its own. The request target, which a
// space would split and which must be ASCII, also has its spaces and bytes above 127 encoded;
// a "%" stays as it is, so an address that is encoded already goes out unchanged.
enum class TEncoding { enControls, enTarget };

std::string Encoded(std::string_view Address, TEncoding Encoding) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Address.size());
    for (const char c : Address) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 || code == 127 ||
            (Encoding == TEncoding::enTarget && (code == ' ' || code > 127))) {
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
    : FClient(std::make_unique<TSocketClient>()), FCookies(std::make_shared<TCookieStore>()),
      FHeaders(std::make_unique<TStringList>()), FRawBody(std::make_unique<TMemoryStream>()),
      FBody(std::make_unique<TMemoryStream>()) {
    FClient->SetOnConnect([this](TObject* Sender) { ClientConnect(Sender); });
    // A Reset that came after the request's last look at the flag but before this socket
    // existed found nothing to close. The client took the socket as its own under its lock
    // before this runs, and a Reset sets the flag before its close takes that lock: either the
    // close finds the socket, or the flag is seen here. No Reset is lost.
    FClient->SetOnCreateHandle([this](TObject*) {
        if (FAborted.load(std::memory_order_acquire)) {
            FClient->Close();
        }
    });
    FClient->SetOnError([this](TObject* Sender, int& Code) { ClientError(Sender, Code); });
    FHeaders->SetNameValueSeparator(':');
    FPostContentType = FormPostType;
    FUserAgent = DefaultUserAgent;
    FAborted.store(true, std::memory_order_release);
}

TVisitor::~TVisitor() {
    FHeaders->Clear();
    FRawBody->Clear();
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
    const TRequestCount counted(FRequests);
    if (!BeginRequest(TRequestStart::rsNew)) {
        return {};
    }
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
    const TRequestCount counted(FRequests);
    if (!BeginRequest(TRequestStart::rsNew)) {
        return {};
    }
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
    const TRequestCount counted(FRequests);
    ConnectAs(TRequestStart::rsNew);
}

// A request starts by clearing the flags. A new one waits for a Reset that is under way, so
// that a Reset either ends before the request begins or finds it running and gives it up; it
// never straddles the start and leaves a half-reset request behind with Aborted() clear. A
// Reset under way on this very thread (whose close raised the error event, and a handler
// there started a request) would never end while it waits: that request is refused as busy,
// and the flags, the Reset's among them, stay as they are.
bool TVisitor::BeginRequest(TRequestStart Start) {
    if (ResetRunsHere(this)) {
        Report(BusyLine);
        return false;
    }
    std::unique_lock guard(FLock);
    if (Start == TRequestStart::rsNew) {
        FResetDone.wait(guard, [this] { return FResetting == 0; });
        FAborted.store(false, std::memory_order_release);
    }
    FError.store(false, std::memory_order_release);
    FTruncated.store(false, std::memory_order_release);
    FTooLarge.store(false, std::memory_order_release);
    return true;
}

void TVisitor::ConnectAs(TRequestStart Start) {
    if (FBusy.load(std::memory_order_acquire)) {
        Report(BusyLine);
        return;
    }
    if (!BeginRequest(Start)) {
        return;
    }
    FClient->Close();
    FClient->SetRemoteHost(FHost);
    FClient->SetRemotePort(std::to_string(FPort));
    FClient->SetSecurity(FScheme == "https" ? ssTls : ssPlain);
    // A server that stalls in the TLS handshake is given up as one that stalls in its answer.
    FClient->SetHandshakeTimeOut(FLimits.WaitTimeout);
    Report(u"[Info] 正在连接到服务器： " + AnsiToUtf16(FHost + ":" + std::to_string(FPort)));
    {
        std::lock_guard guard(FLock);
        FStatusCode.clear();
    }
    // The flag was cleared when the request started; if it is set again, a Reset from another
    // thread has given this request up and there is nothing to connect for.
    if (AbandonIfAborted()) {
        return;
    }
    if (FPool) {
        ConnectKept();
        return;
    }
    FClient->Open();
}

namespace {

// Keeps a socket client enlisted in the pool for the length of one connection's request, also
// when the request leaves by an exception.
class TEnlistment {
public:
    TEnlistment(TConnectionPool& Pool, TSocketClient* Client)
        : FPool(Pool), FClient(Client), FEpoch(Pool.Enlist(Client)) {}
    ~TEnlistment() { FPool.Withdraw(FClient); }
    TEnlistment(const TEnlistment&) = delete;
    TEnlistment& operator=(const TEnlistment&) = delete;

    uint64_t Epoch() const { return FEpoch; }

private:
    TConnectionPool& FPool;
    TSocketClient* FClient;
    uint64_t FEpoch;
};

} // namespace

// A kept connection the server closed while it lay idle fails before the first byte of an
// answer; the server never began to work on the request, so it goes out once more over a new
// connection, as any client of kept connections does for a request that changes nothing.
void TVisitor::ConnectKept() {
    const TOrigin origin{FScheme, FHost, FPort};
    // A form may change something on the server, and a request that may have reached it is never
    // sent twice: it goes over a connection of its own making, which no idle close can spoil.
    bool posting = false;
    {
        std::lock_guard guard(FLock);
        posting = FMethod == rmPost;
    }
    FResent.store(false, std::memory_order_release);
    for (bool again = false;; again = true) {
        // Enlisted before the take: a CloseAll between the two would reach neither the idle
        // connection nor this client, but it changes the epoch read here.
        const TEnlistment enlisted(*FPool, FClient.get());
        FKeptEpoch = enlisted.Epoch();
        TConnectionPool::TTaken taken;
        if (!again && !posting) {
            taken = FPool->Take(origin);
        }
        FKeptReused = taken.Connection != nullptr;
        FKeptStale = false;
        FKeptRequests = taken.Requests + 1;
        FConnectionRequest.store(FKeptRequests, std::memory_order_release);
        if (FKeptReused && FClient->Attach(taken.Connection)) {
            Report(u"[Info] Kept-alive connection, request " + U16(std::to_string(FKeptRequests)) +
                   u".");
            ClientConnect(FClient.get());
        } else {
            FKeptReused = false;
            FClient->Open();
        }
        // A close of this side (a Reset, a CloseAll) also makes the connection look closed.
        const bool resend =
            FKeptStale && !FAborted.load(std::memory_order_acquire) && FPool->Epoch() == FKeptEpoch;
        FKeptReused = false;
        FKeptStale = false;
        if (!resend) {
            return;
        }
        FClient->Close();
        FResent.store(true, std::memory_order_release);
        Report(u"[Info] The server had closed the kept-alive connection; sending the request "
               u"again over a new one.");
    }
}

bool TVisitor::ParkConnection() {
    std::unique_ptr<TSocketConnection> connection = FClient->Detach();
    if (!connection) {
        return false;
    }
    FPool->Park({FScheme, FHost, FPort}, std::move(connection), FKeptRequests, FKeptEpoch);
    return true;
}

void TVisitor::SetConnectionPool(std::shared_ptr<TConnectionPool> Pool) {
    FClient->Close();
    FClient->SetTlsSessions(Pool ? Pool->TlsSessions() : nullptr);
    FPool = std::move(Pool);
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
    TResetClaim claim(this, FLock, FResetDone, FResetting);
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
        // closing here lets the exchange fail exactly as if the close had come now. The same
        // holds for a CloseAll of the pool, and for a kept connection taken up after either.
        if (FAborted.load(std::memory_order_acquire) || (FPool && FPool->Epoch() != FKeptEpoch)) {
            FClient->Close();
        }
        Exchange();
    } catch (...) {
        // Whatever broke the exchange off (memory, a throwing event handler), the request
        // ends as a failed one: no connection left open, no half body, the visitor free.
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
    // The failures of a kept connection that the server had closed belong to no request: the
    // request goes out again.
    if (FQuietErrors.load(std::memory_order_acquire)) {
        return;
    }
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
    FSocketErrors.fetch_add(1, std::memory_order_acq_rel);
    // The bytes that came stay: whether a body is whole is for its framing to tell. A server
    // that resets the connection right after its last byte makes the close fail, and emptying
    // the body then would make a whole picture look cut, to be asked for again without end.
}

// ---- address -----------------------------------------------------------------------------

void TVisitor::PutCookie(std::string_view Host, std::string_view Name, std::string_view Value,
                         bool Secure) {
    const auto Guard = FCookies->Lock();
    if (TCookieJar* jar = FCookies->Jar(Host); jar != nullptr && !Name.empty()) {
        jar->Store(Name, Value, Secure);
    }
}

void TVisitor::ShareCookies(const TVisitor& Other) {
    FCookies = Other.FCookies;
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
    if (!FHost.empty()) {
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
    const auto Guard = FCookies->Lock();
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
    head += Encoded(FRequestPath, TEncoding::enTarget);
    line(" HTTP/1.1");
    line("Accept: */*");
    if (!FReferer.empty()) {
        line("Referer: ", Encoded(FReferer, TEncoding::enControls));
    }
    line("Accept-Language: zh-CN,en;q=0.5");
    line("Accept-Encoding: gzip");
    line("User-Agent: ", FUserAgent);
    // The host comes out of the same addresses, and a dotted address followed by white space
    // still connects, so its control characters are encoded as well. A port other than the
    // scheme's own is named: servers build their absolute redirections from this line.
    std::string host = Encoded(FHost, TEncoding::enControls);
    if (FPort != (FScheme == "https" ? 443 : 80)) {
        host += ':';
        host += std::to_string(FPort);
    }
    line("Host: ", host);
    // HTTP/1.1 keeps a connection open unless a side says otherwise.
    if (!FPool) {
        line("Connection: Close");
    }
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

// The caller's own calls, on the visitor's members, between requests.
void TVisitor::AssertBetweenRequests() const {
    assert(FRequests.load(std::memory_order_acquire) == 0 &&
           "called while a request runs: it would race with the request's own work");
}

bool TVisitor::DecodeChunked() {
    AssertBetweenRequests();
    TDechunked dechunked;
    {
        std::lock_guard guard(FLock);
        dechunked = DecodeChunkedInto(*FRawBody, *FBody, nullptr);
        FRawBody->Seek(0, TSeekOrigin::soEnd);
    }
    if (dechunked.DataShort) {
        FError.store(true, std::memory_order_release);
    }
    TEndFacts facts;
    facts.BodyRead = true;
    facts.Chunked = true;
    facts.LastChunkMissing = dechunked.LastChunkMissing;
    if (JudgeEnd(facts).Cut) {
        FTruncated.store(true, std::memory_order_release);
    }
    return dechunked.Result != TDecoded::dcFailed;
}

bool TVisitor::DecompressBody() {
    AssertBetweenRequests();
    std::lock_guard guard(FLock);
    return Inflate(*FBody, nullptr) != TDecoded::dcFailed;
}
