/*
 * Makes an authority and several server certificates by running the openssl command line in a
 * temporary folder. The constructor does all the work in one chain: the authority comes first,
 * because the issued certificates are signed with its key, and the self-signed one stands apart. A
 * failing command ends the chain and leaves its output as the error text.
 */
#include "tests/support/TestCertificates.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Elliptic-curve keys: a handful of them is made in a few milliseconds.
const std::string NewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// Keeps the shell from splitting or expanding Text, which must not contain a single quote itself.
std::string Quoted(const std::string& Text) {
    return "'" + Text + "'";
}

} // namespace

TTestCertificates::TTestCertificates() {
    const std::string ca = Quoted(CaFile());
    const std::string caKey = Quoted(FDir.File("ca.key"));
    const bool made =
        Run("the authority", "req -x509 " + NewKey + " -keyout " + caKey + " -out " + ca +
                                 " -days 2 -subj '/CN=Tarvo Test Authority'"
                                 " -addext 'basicConstraints=critical,CA:TRUE'"
                                 " -addext 'keyUsage=critical,keyCertSign,cRLSign'") &&
        Issue("valid", "DNS:localhost,IP:127.0.0.1", 2) &&
        // A negative validity ends the certificate before it begins: checked now, it has expired.
        Issue("expired", "DNS:localhost,IP:127.0.0.1", -1) &&
        Issue("other", "DNS:other.example,IP:10.9.8.7", 2) &&
        Run("the self-signed certificate", "req -x509 " + NewKey + " -keyout " +
                                               Quoted(SelfSigned().Key) + " -out " +
                                               Quoted(SelfSigned().Certificate) +
                                               " -days 2 -subj '/CN=localhost' -addext "
                                               "'subjectAltName=DNS:localhost,IP:127.0.0.1'");
    // The result is dropped because a failure has already left its message in FError, which
    // Error() returns.
    static_cast<void>(made);
}

const TTestCertificates& TTestCertificates::Shared() {
    // Built once, even when several threads ask at the same time, and destroyed at normal process
    // exit, when the folder goes too.
    static const TTestCertificates certificates;
    return certificates;
}

bool TTestCertificates::Run(const std::string& What, const std::string& Arguments) {
    // Each command overwrites the same log, so it is read right after a failure.
    const std::string log = FDir.File("openssl.log");
    const std::string command = "openssl " + Arguments + " >" + Quoted(log) + " 2>&1";
    if (std::system(command.c_str()) == 0) {
        return true;
    }
    std::ifstream in(log);
    std::ostringstream output;
    output << in.rdbuf();
    FError = "openssl could not make " + What + ":\n" + output.str();
    return false;
}

bool TTestCertificates::Issue(const std::string& Name, const std::string& AltNames, int Days) {
    const TPair pair = PairOf(Name);
    const std::string request = FDir.File(Name + ".csr");
    const std::string extensions = FDir.File(Name + ".ext");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it. The request carries only a common name; the alternative names come from
    // here.
    std::ofstream(extensions) << "subjectAltName=" << AltNames
                              << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    return Run("the key of " + Name, "req " + NewKey + " -keyout " + Quoted(pair.Key) + " -out " +
                                         Quoted(request) + " -subj '/CN=" + Name + "'") &&
           Run("the certificate " + Name,
               "x509 -req -in " + Quoted(request) + " -CA " + Quoted(CaFile()) + " -CAkey " +
                   Quoted(FDir.File("ca.key")) + " -CAcreateserial -days " + std::to_string(Days) +
                   " -extfile " + Quoted(extensions) + " -out " + Quoted(pair.Certificate));
}
