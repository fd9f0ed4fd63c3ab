#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// 127.0.0.1 at Port; port 0 lets the system choose one when bound.
inline sockaddr_in LoopbackAddress(uint16_t Port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(Port);
    return address;
}

// A socket connected to 127.0.0.1 at Port, or -1 when the connect failed.
inline int ConnectLoopback(uint16_t Port) {
    const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in Address = LoopbackAddress(Port);
    if (Socket >= 0 &&
        ::connect(Socket, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0) {
        ::close(Socket);
        return -1;
    }
    return Socket;
}
