// A whole GET against a loopback peer that answers with the input's bytes and closes.

#include "tests/fuzz/FuzzSupport.h"
#include "visitor/UVisitor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Bounds low enough that inputs of a few KiB cross them; waits short, as the peer always
// closes and only a lost connection would wait at all.
TVisitorLimits FuzzLimits() {
    TVisitorLimits limits;
    limits.MaxBodyBytes = 2048;
    limits.MaxHeaderBytes = 1024;
    limits.WaitTimeout = 2000;
    return limits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string response(reinterpret_cast<const char*>(Data), Size);
    static TFuzzPeer peer;
    const TVisitorLimits limits = FuzzLimits();

    peer.Start(response, TFuzzPeer::TOpening::opReadHead);
    TVisitor visitor;
    visitor.SetLimits(limits);
    int64_t lastProgress = 0;
    visitor.SetOnProgress([&](TObject*, int64_t Current, int64_t) {
        // Progress counts raw bytes as they come: it never runs backwards.
        FUZZ_REQUIRE(Current >= lastProgress);
        lastProgress = Current;
    });
    const std::string page = visitor.Get("127.0.0.1:" + peer.PortText() + "/page");
    bool served = false;
    const std::string request = peer.Finish(&served);
    FUZZ_REQUIRE(served);
    FUZZ_REQUIRE(request.starts_with("GET /page HTTP/1.1\r\n") && request.ends_with("\r\n\r\n"));

    FUZZ_REQUIRE(!visitor.Busy() && !visitor.Aborted());
    FUZZ_REQUIRE(visitor.StatusCode().size() <= 3);

    // Every line and every body byte came from the response, none twice, and the lines stay
    // within their budget.
    const std::string head = visitor.GetResponseHead();
    const TStringList& headers = *visitor.Headers();
    size_t used = head.size() - headers.Count() * 2 - 2;
    int64_t charged = static_cast<int64_t>(head.size()) + HeaderLineCost * (headers.Count() + 1);
    FUZZ_REQUIRE(charged <= limits.MaxHeaderBytes || visitor.Error());
    for (int i = 0; i < headers.Count(); ++i) {
        FUZZ_REQUIRE(response.find(headers[i]) != std::string::npos);
        FUZZ_REQUIRE(headers[i].find("\r\n") == std::string::npos);
    }
    const std::string_view raw = visitor.RawBody()->View();
    const std::string_view body = visitor.Body()->View();
    FUZZ_REQUIRE(raw.size() <= static_cast<size_t>(limits.MaxBodyBytes));
    FUZZ_REQUIRE(body.size() <= static_cast<size_t>(limits.MaxBodyBytes));
    FUZZ_REQUIRE(raw.empty() || response.find(raw) != std::string::npos);
    used += raw.size();
    FUZZ_REQUIRE(used <= response.size());

    // Without a transfer or content coding the body is the raw body.
    const bool chunked = OracleTrim(headers.Values("Transfer-Encoding")) == "chunked";
    const bool gzip = OracleLower(OracleTrim(headers.Values("Content-Encoding"))) == "gzip";
    if (!chunked && !gzip && !visitor.Error()) {
        FUZZ_REQUIRE(body == raw);
    }
    // A clean exchange with an announced length delivered at least that much.
    if (!chunked && !visitor.Error() && visitor.ContentLength() > 0) {
        FUZZ_REQUIRE(raw.size() >= static_cast<size_t>(visitor.ContentLength()));
    }
    FUZZ_REQUIRE(page.empty() == body.empty());
    return 0;
}
