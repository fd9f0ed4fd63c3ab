#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

// A broken property is a finding like a crash: abort, so that libFuzzer keeps the input.
#define FUZZ_REQUIRE(Condition)                                                                    \
    do {                                                                                           \
        if (!(Condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #Condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// Splits Input at the first Separator: returns the text before it and leaves the rest (without
// the separator) in Input; without a separator the whole input is returned and Input emptied.
std::string_view TakeUntil(std::string_view& Input, std::string_view Separator);

// The first byte of Input, removed; 0 for an empty input.
uint8_t TakeByte(std::string_view& Input);

// S without the bytes of 32 and below at either end. The oracles keep their own trim, written
// apart from the one under test.
std::string_view OracleTrim(std::string_view S);

// The entry of a decoder target: an odd first byte asks for a round trip of the text after
// "shape|", anything else feeds the rest of the input to the decoder as it stands.
void ArbitraryOrRoundTrip(const uint8_t* Data, size_t Size, void (*Arbitrary)(std::string_view),
                          void (*RoundTrip)(std::string_view Shape, std::string_view Text));

// ASCII letters folded to lower case, every other byte kept. Like the trim, these two are the
// oracles' own, apart from the helpers under test.
std::string OracleLower(std::string_view S);
// Whether S begins with Prefix, which is given in lower case, letters of S in any case.
bool OracleStartsWithNoCase(std::string_view S, std::string_view Prefix);

// A loopback port where nothing listens: bound on every address, never listening, so a connect
// to any 127.x.y.z on it is refused at once and no other program can take the port meanwhile.
std::string RefusingPortText();

// The far end of one loopback connection at a time, for targets that feed raw bytes to a client.
// The listening socket lives as long as the peer, so a long run does not use up local ports.
class TFuzzPeer {
public:
    enum class TOpening { opReadHead, opReplyAtOnce };

    TFuzzPeer();
    ~TFuzzPeer();
    TFuzzPeer(const TFuzzPeer&) = delete;
    TFuzzPeer& operator=(const TFuzzPeer&) = delete;

    std::string PortText() const { return std::to_string(FPort); }

    // Serves the next connection on a thread of its own: reads the request head first when
    // asked to, sends Reply, shuts its sending side and then records what arrives until the
    // client closes. Every wait is bounded, so a client that never comes costs seconds, not a
    // hang.
    void Start(std::string Reply, TOpening Opening);
    // Waits for the connection to end; every byte the client sent. False in Served when no
    // client came.
    std::string Finish(bool* Served = nullptr);

private:
    void Serve(const std::string& Reply, TOpening Opening);

    int FListenFd{-1};
    uint16_t FPort{0};
    std::thread FThread;
    std::string FReceived;
    bool FServed{false};
};
