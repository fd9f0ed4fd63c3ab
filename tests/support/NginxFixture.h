#pragma once

#include "tests/support/TempDir.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

// A real nginx (the Debian package nginx-light) serving a folder on 127.0.0.1, started as a child
// process from a configuration of its own in a temporary folder and stopped, then reaped, by the
// destructor. It runs in the foreground as one process, as root or not.
//
// ServerConfig is placed inside the server block, for example
//   "gzip on; gzip_min_length 1; gzip_types *;"
//   "location = /old { return 302 /new.jpg; }"
//   "add_header Set-Cookie \"a=1\";"
// The file types known are html/htm, txt, jpg/jpeg, png, gif, bmp and webp; others are served as
// application/octet-stream.
//
// Given a certificate and its key, the same server also speaks HTTPS on a second port,
// TlsPort(). In ServerConfig the texts @PORT@ and @TLS_PORT@ stand for the two port numbers,
// so that a redirection can lead from one scheme to the other, e.g.
//   "location = /up { return 302 https://127.0.0.1:@TLS_PORT@/a.jpg; }"
struct TNginxTls {
    std::string Certificate;
    std::string Key;
};

class TNginxFixture {
public:
    explicit TNginxFixture(const std::string& Root, const std::string& ServerConfig = {},
                           const std::optional<TNginxTls>& Tls = std::nullopt);
    ~TNginxFixture();
    TNginxFixture(const TNginxFixture&) = delete;
    TNginxFixture& operator=(const TNginxFixture&) = delete;

    // True once nginx accepts connections; otherwise Error() tells why.
    bool Running() const { return FPid > 0; }
    const std::string& Error() const { return FError; }
    uint16_t Port() const { return FPort; }
    std::string PortText() const { return std::to_string(FPort); }
    // The plain address of Target ("/x/page.html") on this server.
    std::string Url(const std::string& Target) const {
        return "http://127.0.0.1:" + PortText() + Target;
    }
    // The HTTPS port; 0 without a certificate.
    uint16_t TlsPort() const { return FTlsPort; }
    std::string TlsPortText() const { return std::to_string(FTlsPort); }
    // nginx's error log so far, for a failing test's message.
    std::string ErrorLog() const;
    // nginx's access log so far, one line a request in its "combined" form.
    std::string AccessLog() const;

private:
    bool Start(const std::string& Root, const std::string& ServerConfig,
               const std::optional<TNginxTls>& Tls);
    void Stop();

    TTempDir FDir;
    pid_t FPid{-1};
    uint16_t FPort{0};
    uint16_t FTlsPort{0};
    std::string FError;
};
