#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>

// 127.0.0.1 at Port; port 0 lets the system choose one when bound.
inline sockaddr_in LoopbackAddress(uint16_t Port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(Port);
    return address;
}
