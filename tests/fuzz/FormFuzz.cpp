// POST data through the form text onto the wire: what the peer receives is the head that
// announces the body's length and the body itself.

#include "tests/fuzz/FuzzSupport.h"
#include "visitor/UVisitor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The items of Data between its "&" characters, empty ones dropped, joined again by "&".
std::string ExpectedForm(std::string_view Data) {
    std::string form;
    while (!Data.empty()) {
        const std::string_view item = TakeUntil(Data, "&");
        if (!item.empty()) {
            form += (form.empty() ? "" : "&") + std::string(item);
        }
    }
    return form;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string data(reinterpret_cast<const char*>(Data), Size);
    static TFuzzPeer peer;

    peer.Start("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", TFuzzPeer::TOpening::opReadHead);
    TVisitor visitor;
    visitor.Post("127.0.0.1:" + peer.PortText() + "/form", data);
    bool served = false;
    const std::string received = peer.Finish(&served);
    FUZZ_REQUIRE(served);
    FUZZ_REQUIRE(!visitor.Error());
    FUZZ_REQUIRE(visitor.StatusCode() == "200");

    const std::string form = ExpectedForm(data);
    const size_t headEnd = received.find("\r\n\r\n");
    FUZZ_REQUIRE(headEnd != std::string::npos);
    const std::string head = received.substr(0, headEnd + 4);
    FUZZ_REQUIRE(head.starts_with("POST /form HTTP/1.1\r\n"));
    FUZZ_REQUIRE(head.find("\r\nContent-Length: " + std::to_string(form.size()) + "\r\n") !=
                 std::string::npos);
    FUZZ_REQUIRE(received.substr(headEnd + 4) == form);
    // The request that was sent is the one the visitor still composes.
    FUZZ_REQUIRE(visitor.GetRequestText() == head);
    return 0;
}
