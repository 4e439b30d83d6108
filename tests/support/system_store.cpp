/*
 * Builds a temporary copy of the system CA directory and runs test code on a thread that sees it
 * mounted over /etc/ssl/certs. The constructor copies each CA file into the TempDir under its
 * OpenSSL subject hash and concatenates them all into one bundle. runInside gives a new thread a
 * private mount namespace and bind-mounts that directory there. makeCertificates and subjectHash
 * drive the openssl command line through the shell.
 */
#include "system_store.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace gw::test {

namespace {

constexpr const char* kStore = "/etc/ssl/certs";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The subject name hash of a certificate, as OpenSSL names it in a CA directory.
std::string subjectHash(const std::string& certFile) {
    // The path is wrapped in single quotes for /bin/sh, so it must not contain a single quote
    // itself.
    const std::string command = "openssl x509 -subject_hash -noout -in '" + certFile + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    // The hash is one short line. fgets stops at the newline, which the loop below strips along
    // with any carriage return.
    char line[64] = {0};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    // A non-zero status from pclose means openssl failed, for example on a file that holds no PEM
    // certificate.
    const int status = ::pclose(pipe);
    if (!read || status != 0) throw std::runtime_error("failed: " + command);
    std::string hash(line);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    return hash;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

void makeCertificates(const std::string& dir, const std::string& commonName, const std::string& serverAddress) {
    // One && chain stops at the first failing step. umask 077 keeps both keys private, and chmod
    // later opens up only the two certificates. The server certificate carries serverAddress as an
    // IP subject alternative name, so that argument has to be an IP address. Both certificates
    // last 2 days.
    run("mkdir -p '" + dir + "' && cd '" + dir + "' && umask 077" +
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + commonName + "'" +
        " -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE" +
        " -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null" +
        " && openssl req -newkey rsa:2048 -nodes -subj '/CN=" + serverAddress + "'" +
        " -keyout server.key -out server.csr 2>/dev/null" +
        " && printf 'basicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\nsubjectAltName=IP:%s\\n' '" +
        serverAddress + "' > server.ext" +
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2" +
        " -out server.pem -extfile server.ext 2>/dev/null" +
        " && rm -f server.csr server.ext ca.srl && chmod 644 ca.pem server.pem");
}

SystemStoreStandIn::SystemStoreStandIn(const std::vector<std::string>& caFiles) {
    std::string bundle;
    for (const auto& file : caFiles) {
        const std::string pem = readFile(file);
        bundle += pem;
        // A second CA with the same subject hash is written over the first under that name, while
        // the bundle keeps both.
        m_dir.write(subjectHash(file) + ".0", pem, 0644);
    }
    m_dir.write("ca-certificates.crt", bundle, 0644);
}

// ran and problem are captured by reference and read only after join, so the thread's writes are
// visible to the caller.
bool SystemStoreStandIn::runInside(const std::function<void()>& fn, std::string& problem) const {
    bool ran = false;
    std::thread inside([&] {
        // A mount namespace of this thread alone; nothing mounted in it reaches the others,
        // as every mount in it is made private first.
        if (::unshare(CLONE_NEWNS) != 0) {
            problem = std::string("cannot make a mount namespace: ") + std::strerror(errno);
            return;
        }
        // Without making every mount private, recursively from /, the bind mount below could
        // propagate through shared mounts to the rest of the machine.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            problem = std::string("cannot make the mounts private: ") + std::strerror(errno);
            return;
        }
        if (::mount(path().c_str(), kStore, nullptr, MS_BIND, nullptr) != 0) {
            problem = "cannot mount over ";
            problem.append(kStore).append(": ").append(std::strerror(errno));
            return;
        }
        // ran is set before fn runs, so a true result only says that the mount was in place.
        ran = true;
        fn();
    });
    // The namespace ends with the thread, and the bind mount goes with it.
    inside.join();
    return ran;
}

}  // namespace gw::test
