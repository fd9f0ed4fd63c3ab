#pragma once

#include "tests/support/TempDir.h"

#include <string>

// A certificate authority made for one test process with the openssl command line, and the
// server certificates the TLS tests need, each with its private key, in a temporary folder.
// Nothing here is trusted by anyone until a test adds CaFile() to its trusted certificates.
class TTestCertificates {
public:
    struct TPair {
        std::string Certificate;
        std::string Key;
    };

    TTestCertificates();
    TTestCertificates(const TTestCertificates&) = delete;
    TTestCertificates& operator=(const TTestCertificates&) = delete;

    // The certificates of the whole process, made on first use.
    static const TTestCertificates& Shared();

    // Empty when every file was made; otherwise what went wrong, with openssl's output.
    const std::string& Error() const { return FError; }
    std::string CaFile() const { return FDir.File("ca.pem"); }
    // Issued by the authority for the name localhost and the address 127.0.0.1.
    TPair Valid() const { return PairOf("valid"); }
    // As Valid, but its validity ended a day ago.
    TPair Expired() const { return PairOf("expired"); }
    // Issued by the authority for other.example and 10.9.8.7 only.
    TPair OtherHost() const { return PairOf("other"); }
    // For localhost and 127.0.0.1, but signed by its own key rather than by the authority.
    TPair SelfSigned() const { return PairOf("self"); }

private:
    TPair PairOf(const std::string& Name) const {
        return {FDir.File(Name + ".pem"), FDir.File(Name + ".key")};
    }
    bool Run(const std::string& What, const std::string& Arguments);
    bool Issue(const std::string& Name, const std::string& AltNames, int Days);

    TTempDir FDir;
    std::string FError;
};
