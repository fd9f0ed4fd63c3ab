#pragma once

#include "net/TlsTransport.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

// The test authority, trusted by this process from the first call on. Trust is added once per
// process because the client keeps the trusted certificates for its whole life.
inline const TTestCertificates& TrustedCertificates() {
    const TTestCertificates& certificates = TTestCertificates::Shared();
    static const bool trusted = AddTrustedCertificateFile(certificates.CaFile());
    EXPECT_TRUE(trusted) << certificates.Error();
    return certificates;
}

// A certificate and its key in the form the nginx fixture takes them.
inline TNginxTls TlsOf(const TTestCertificates::TPair& Pair) {
    return {Pair.Certificate, Pair.Key};
}
