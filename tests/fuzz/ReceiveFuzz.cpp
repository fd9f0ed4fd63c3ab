// The socket client's line reading over a loopback connection whose peer sends the input's
// bytes and closes.

#include "net/USockets.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string sent(reinterpret_cast<const char*>(Data), Size);
    static TFuzzPeer peer;

    peer.Start(sent, TFuzzPeer::TOpening::opReplyAtOnce);
    TSocketClient client;
    int errors = 0;
    client.SetOnError([&errors](TObject*, int&) { ++errors; });
    client.SetRemoteHost("127.0.0.1");
    client.SetRemotePort(peer.PortText());
    client.Open();
    FUZZ_REQUIRE(client.Connected());

    // Each call waits for at least one byte, so the loop ends with the peer's close.
    std::vector<std::string> lines;
    while (client.WaitForInput(5000)) {
        lines.push_back(client.ReceiveUntil("\r\n"));
    }
    char probe = 0;
    FUZZ_REQUIRE(client.ReceiveData(&probe, 1, 0) == 0);
    client.Close();
    bool served = false;
    peer.Finish(&served);
    FUZZ_REQUIRE(served);
    FUZZ_REQUIRE(errors == 0);

    for (const std::string& line : lines) {
        // A zero byte ends the text of the piece it is in.
        FUZZ_REQUIRE(line.find('\0') == std::string::npos);
    }
    if (sent.find('\0') == std::string::npos) {
        // Without zero bytes nothing is lost or read twice: the lines and the delimiters that
        // ended them are the bytes sent, the last line perhaps ended by the close instead.
        std::string joined;
        for (size_t i = 0; i < lines.size(); ++i) {
            joined += (i == 0 ? "" : "\r\n") + lines[i];
        }
        FUZZ_REQUIRE(sent == joined || sent == joined + "\r\n");
    }
    return 0;
}
