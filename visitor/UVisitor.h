#pragma once

#include "core/URoot.h"
#include "net/USockets.h"
#include "platform/MemoryStream.h"
#include "platform/StringList.h"
#include "visitor/UConnectionPool.h"
#include "visitor/VisitorCookies.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

enum TRequestMethod : uint8_t { rmGet = 0, rmPost = 1, rmHead = 2 };

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TVisitorProgressEvent = std::function<void(TObject* Sender, int64_t Current, int64_t Total)>;
using TVisitorHeadersEvent = std::function<void(TObject* Sender, bool& Accept)>;
using TVisitorErrorEvent = std::function<void(TObject* Sender, int& ErrorCode)>;

// An address split into its parts; every part is filled on every parse.
struct TBrowserAddress {
    std::string Protocol;
    std::string Host;
    std::string Port;
    std::string Path;
    std::string Query;
};

// The bounds and waits of one exchange. The defaults are the production values; tests lower
// them so that bombs, endless bodies and silent servers are cheap to provoke.
struct TVisitorLimits {
    // The most bytes one body stream (raw or decoded) may hold.
    int64_t MaxBodyBytes{int64_t{1} << 30};
    // The most memory the status line and the header lines may take; each line is charged its
    // bytes, its line break and HeaderLineCost for its list entry.
    int64_t MaxHeaderBytes{int64_t{16} << 20};
    // Every wait for input of an exchange, in milliseconds.
    int WaitTimeout{30000};
    // The per-socket receive time-out set once the connection stands, in milliseconds.
    int ReceiveTimeout{25};
};

// Charged per header line on top of its bytes, roughly what its list entry costs.
constexpr int64_t HeaderLineCost = 64;
// The most memory each body stream keeps from one request to the next.
constexpr int64_t KeptBodyBytes = int64_t{32} << 20;

// The system's own HTTP/1.1 client: one request/response exchange at a time over its own
// socket client, with cookies kept per host. The results stay in plain members that the
// caller reads once the request has ended.
class TVisitor : public TRoot {
public:
    TVisitor();
    ~TVisitor() override;

    TVisitor(const TVisitor&) = delete;
    TVisitor& operator=(const TVisitor&) = delete;

    // Requests. Both return the page text of the decoded body.
    std::string Get(const std::string& Address);
    std::string Post(const std::string& Address, const std::string& Data);
    // Points the socket client at the current host and port and opens it; the whole exchange
    // runs inside this call.
    void Connect();
    // Closes the connection and empties the request and response state. Safe to call from
    // another thread while a request runs: that request then ends through its failure paths
    // and leaves Aborted() set with empty results.
    void Reset();
    void SetReferer(const std::string& Value);
    // Puts a cookie into Host's list as if Host had set it; an empty Value removes it. Call it
    // only while no request runs.
    void PutCookie(std::string_view Host, std::string_view Name, std::string_view Value,
                   bool Secure);
    void SetDefaultPostType();
    // From now on keeps its cookies in Other's store, with Other and whoever else shares it:
    // its own are dropped. Call it only while neither runs a request.
    void ShareCookies(const TVisitor& Other);

    // Address parsing.
    static TBrowserAddress ParseAddress(const std::string& Address);
    void SetAddress(const std::string& Address);
    std::string GetPortText() const;

    // Request composition.
    void BuildRequest(std::string& Text);
    std::string GetRequestText();
    void BuildFormText();

    // Response headers and body decoding. ParseHeaders, DecodeChunked and DecompressBody work
    // on what the last request left (the header list, the raw body, the body) and hold the
    // member lock across their whole work: call them only between requests, never while one
    // runs (nor from its event handlers). Debug builds assert it.
    void ParseHeaders();
    std::string GetResponseHead();
    bool DecodeChunked();
    bool DecompressBody();
    std::string GetPageText();

    // Properties.
    const std::string& Address() const { return FAddress; }
    const std::string& Host() const { return FHost; }
    // The scheme the current address is fetched over: "https", or "http" for any other.
    const std::string& Scheme() const { return FScheme; }
    const std::string& Path() const { return FPath; }
    const std::string& Directory() const { return FDirectory; }
    const std::string& UserAgent() const { return FUserAgent; }
    void SetUserAgent(const std::string& Value) { FUserAgent = Value; }
    const std::string& StatusCode() const { return FStatusCode; }
    TStringList* Headers() const { return FHeaders.get(); }
    const std::string& ContentType() const { return FContentType; }
    int64_t ContentLength() const { return FContentLength; }
    TMemoryStream* RawBody() const { return FRawBody.get(); }
    TMemoryStream* Body() const { return FBody.get(); }
    bool Aborted() const { return FAborted.load(std::memory_order_acquire); }
    bool Busy() const { return FBusy.load(std::memory_order_acquire); }
    bool Error() const { return FError.load(std::memory_order_acquire); }
    // The answer ended before its framing said it would: its head before the empty line that
    // ends it, a chunked body before its last chunk, a sized body before the bytes that its
    // Content-Length announced, or a body framed by neither (which only the connection's end
    // delimits) by a failure of the connection. How the close went counts for nothing: a
    // server may reset the connection right after a whole answer.
    bool Truncated() const { return FTruncated.load(std::memory_order_acquire); }
    // The raw or the decoded body would have passed MaxBodyBytes (or the Content-Length
    // announced more): the bodies hold at most the bound, and asking again would only meet the
    // bound again. A cut body past the bound is Truncated() as well; this flag tells the two apart.
    bool BodyTooLarge() const { return FTooLarge.load(std::memory_order_acquire); }

    const TNotifyEvent& OnSent() const { return FOnSent; }
    void SetOnSent(TNotifyEvent Value) { FOnSent = std::move(Value); }
    const TVisitorProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TVisitorProgressEvent Value) { FOnProgress = std::move(Value); }
    const TVisitorHeadersEvent& OnHeaders() const { return FOnHeaders; }
    void SetOnHeaders(TVisitorHeadersEvent Value) { FOnHeaders = std::move(Value); }
    const TVisitorErrorEvent& OnSocketError() const { return FOnSocketError; }
    void SetOnSocketError(TVisitorErrorEvent Value) { FOnSocketError = std::move(Value); }

    // Kept-alive connections. With a pool, a request goes over an idle connection of its origin
    // from the pool or opens one, leaves the server free to keep the connection open, and parks
    // it in the pool after an answer read to the end of its framing, unless the server closes it.
    // A kept connection that the server closed while it lay idle is no failure: the request goes
    // out again at once over a new connection, and Resent() says so. Without a pool (the
    // default) every request opens a connection of its own and asks the server to close it.
    // Set it only while no request runs.
    void SetConnectionPool(std::shared_ptr<TConnectionPool> Pool);
    const std::shared_ptr<TConnectionPool>& ConnectionPool() const { return FPool; }
    // The place of the last request on the connection that carried it: 1 on a connection of its
    // own, N for the Nth request over a kept one; 0 while none has been sent.
    int ConnectionRequest() const { return FConnectionRequest.load(std::memory_order_acquire); }
    // The last request was sent again over a new connection because the kept one it went out on
    // turned out to be closed before the first byte of an answer.
    bool Resent() const { return FResent.load(std::memory_order_acquire); }

    // Test seam for the memory bounds and the waits.
    const TVisitorLimits& Limits() const { return FLimits; }
    void SetLimits(const TVisitorLimits& Value) { FLimits = Value; }

protected:
    void DoProgress(int64_t Current);
    void DoHeaders(bool& Accept);
    void DoSent();

    void ClientConnect(TObject* Sender);
    void ClientError(TObject* Sender, int& SocketError);
    void Exchange();

private:
    enum class TRequestStart { rsNew, rsContinued };
    // leUnended: within the budget, but no CR LF ended the line (the connection ended, failed
    // or stayed silent past the receive time-out).
    enum class TLineEnd { leWithin, leUnended, leOverLimit };
    // How a decoder ended: with the whole result, with a failure, or cut short by a Reset.
    enum class TDecoded { dcWhole, dcFailed, dcStopped };
    struct THeadFields;
    struct TExchange;
    struct TDropped;
    struct TDechunked;
    struct TEndFacts;
    struct TCutVerdict;
    struct TChunkFrame;
    enum class TAnswerStart { asBegun, asSilent, asStale };

    // Clears the flags of a request (Aborted() too for a new one); false, after the busy line,
    // when a Reset of this visitor is under way on the calling thread.
    bool BeginRequest(TRequestStart Start);
    void ConnectAs(TRequestStart Start);
    // The request over a kept connection of the pool, or a new one, sent once more when the kept
    // one turns out to be closed.
    void ConnectKept();
    // After the request went out over a kept connection: whether an answer began, the server
    // stayed silent for the whole wait, or the connection had been closed.
    TAnswerStart AwaitAnswer();
    // Hands the connection to the pool after a whole answer; false when a close took it first.
    bool ParkConnection();
    bool AbandonIfAborted();
    void ClearRequestState(TDropped& Dropped);
    void ClearBodies(TDropped& Dropped);
    template <typename TWork> bool Publish(TWork&& Work);
    void Report(std::u16string_view Line);
    void ReportAnsi(std::string_view Line);
    void ReportFailure(std::string_view What);
    std::string ComposeRequest();
    std::string CookieTextOf(const std::string& HostName);
    TLineEnd ReceiveLine(std::string& Line, int64_t& Budget);

    // The phases of one exchange, in their order.
    void SendRequest();
    void ReadHead(TExchange& X);
    void ReadStatusLine(TExchange& X, int64_t& Budget);
    void ReadHeaderLines(TExchange& X, int64_t& Budget);
    void ReadBody(TExchange& X);
    void DecodeBody(TExchange& X);
    void FinishExchange(const TExchange& X);

    // Whether an answer was cut on its way, and whether it fell short of its Content-Length:
    // the one place that decides it.
    static TCutVerdict JudgeEnd(const TEndFacts& Facts);

    // The work itself, on streams and lists of the caller's; Stop, when given, is looked at
    // often enough that a Reset ends the work within a few milliseconds.
    // Reads the framing fields and copies the Set-Cookie values out of a header list; false when
    // Stop cut the pass short.
    static bool ReadHeadFields(const TStringList& Headers, THeadFields& Fields,
                               std::vector<std::string>& Cookies, const std::atomic<bool>* Stop);
    // Stores Set-Cookie values into the jar of the host the client is connected to.
    void StoreCookies(const std::vector<std::string>& Cookies);
    static TDechunked DecodeChunkedInto(const TMemoryStream& Raw, TMemoryStream& Body,
                                        const std::atomic<bool>* Stop);
    TDecoded Inflate(TMemoryStream& Body, const std::atomic<bool>* Stop);
    // The public decoders and ParseHeaders work on what the last request left.
    void AssertBetweenRequests() const;

    // Guards the members that Reset empties (status line and code, post data and form text,
    // method and post type, header list, both bodies) against a Reset from another thread. An
    // exchange builds its response in its own state and takes the lock only to take or publish
    // whole pieces, never across a socket call, an event, parsing or decoding, so a Reset never
    // waits for the work of a request.
    std::mutex FLock;
    std::condition_variable FResetDone;
    int FResetting{0};
    TVisitorLimits FLimits;

    std::atomic<bool> FBusy{false};
    std::unique_ptr<TSocketClient> FClient;
    std::string FAddress;
    std::string FHost;
    std::string FScheme{"http"};
    int FPort{0};
    std::string FRequestPath;
    std::string FDirectory;
    std::string FPath;
    std::string FCookieText;
    std::shared_ptr<TCookieStore> FCookies;
    TRequestMethod FMethod{rmGet};
    std::string FPostData;
    std::string FFormText;
    std::string FPostContentType;
    std::string FReferer;
    std::string FUserAgent;
    std::string FStatusCode;
    std::string FStatusLine;
    std::unique_ptr<TStringList> FHeaders;
    std::unique_ptr<TMemoryStream> FRawBody;
    std::string FContentType;
    std::string FTransferEncoding;
    std::unique_ptr<TMemoryStream> FBody;
    TNotifyEvent FOnSent;
    TVisitorProgressEvent FOnProgress;
    int64_t FContentLength{0};
    std::atomic<bool> FAborted{false};
    std::atomic<bool> FError{false};
    std::atomic<bool> FTruncated{false};
    std::atomic<bool> FTooLarge{false};
    // Socket errors reported so far, from whichever thread: a read counts those that came
    // while it ran.
    std::atomic<uint64_t> FSocketErrors{0};
    // Get, Post and Connect calls under way, nested ones included.
    std::atomic<int> FRequests{0};
    TVisitorHeadersEvent FOnHeaders;
    TVisitorErrorEvent FOnSocketError;

    std::shared_ptr<TConnectionPool> FPool;
    // The kept connection of the request under way, on the requesting thread alone: the pool's
    // epoch when it was taken or opened, the requests it has carried with this one, whether it
    // came from the pool, and whether it turned out closed.
    uint64_t FKeptEpoch{0};
    int FKeptRequests{0};
    bool FKeptReused{false};
    bool FKeptStale{false};
    // While set, socket errors are a closed kept connection's, not the request's.
    std::atomic<bool> FQuietErrors{false};
    std::atomic<int> FConnectionRequest{0};
    std::atomic<bool> FResent{false};
};
