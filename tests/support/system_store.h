#pragma once
// A stand-in for the system's CA store, /etc/ssl/certs, that trusts only the CAs a test
// names. It holds what the TLS libraries read there: the bundle ca-certificates.crt and
// each CA under its subject hash (<hash>.0), the name OpenSSL's CA directory lookup opens.
//
//   gw::test::SystemStoreStandIn store({caA});
//   std::string problem;
//   if (!store.runInside([&] { /* connect */ }, problem)) GTEST_SKIP() << problem;

#include <functional>
#include <string>
#include <vector>

#include "capture.h"

namespace gw::test {

class SystemStoreStandIn {
public:
    // `caFiles`: PEM files of one CA certificate each.
    explicit SystemStoreStandIn(const std::vector<std::string>& caFiles);

    const std::string& path() const { return m_dir.path(); }

    // Runs `fn` on a thread of its own that sees path() mounted over /etc/ssl/certs, in a
    // mount namespace of that thread only: the rest of the process and the machine still
    // see the real store. False, with the reason in `problem`, when the namespace cannot be
    // made (it takes CAP_SYS_ADMIN); `fn` has not run then.
    bool runInside(const std::function<void()>& fn, std::string& problem) const;

private:
    TempDir m_dir;
};

// Makes a CA called `commonName` in `dir` (ca.pem, ca.key) and a server certificate of it
// for the address `serverAddress` (server.pem, server.key), as scripts/make-certs does but
// with a CA name of the test's choosing: CAs that share a name could be taken for one
// another while a chain is built, and a test of which CA is trusted would blur.
void makeCertificates(const std::string& dir, const std::string& commonName, const std::string& serverAddress);

}  // namespace gw::test
