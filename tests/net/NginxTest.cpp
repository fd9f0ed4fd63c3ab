/*
 * Fetches a file from a running nginx with TSocketClient and compares it with what was written to
 * disk. The status line and the headers are read by delimiter and the body by plain receives until
 * the server closes, so both ways of reading must share one connection without losing a byte
 * between them.
 */
#include "net/USockets.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

// The socket client against a real web server: a file comes back byte for byte.
TEST(NginxFixture, ServesAFileToTheSocketClient) {
    TTempDir root;
    std::string content;
    for (int i = 0; i < 5000; ++i) {
        // 7 and 256 share no factor, so 256 steps in a row give every byte value once, zero, CR
        // and LF among them. 5000 bytes also exceed the 4096 of the receive buffer.
        content += static_cast<char>(i * 7 % 256);
    }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before nginx starts.
    std::ofstream(root.File("pic.jpg"), std::ios::binary) << content;

    TNginxFixture nginx(root.Path().string(), "add_header X-Fixture yes;");
    ASSERT_TRUE(nginx.Running()) << nginx.Error();

    int errors = 0;
    TSocketClient client;
    client.SetOnError([&](TObject*, int&) { ++errors; });
    client.SetRemoteHost("127.0.0.1");
    client.SetRemotePort(nginx.PortText());
    client.Open();
    ASSERT_TRUE(client.Connected());
    client.SendText("GET /pic.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");

    ASSERT_TRUE(client.WaitForInput(5000));
    EXPECT_EQ(client.ReceiveUntil("\r\n"), "HTTP/1.1 200 OK");
    std::vector<std::string> headers;
    // The empty line that ends the headers ends the loop too, and the body is still on the socket.
    for (std::string line;
         client.WaitForInput(5000) && !(line = client.ReceiveUntil("\r\n")).empty();) {
        headers.push_back(line);
    }
    EXPECT_NE(std::find(headers.begin(), headers.end(), "Content-Type: image/jpeg"), headers.end());
    EXPECT_NE(std::find(headers.begin(), headers.end(), "X-Fixture: yes"), headers.end());
    std::string body;
    char buffer[4096];
    while (client.WaitForInput(5000)) {
        const int got = client.ReceiveData(buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        body.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(body, content);
    client.Close();
    EXPECT_EQ(errors, 0) << nginx.ErrorLog();
}
