/*
 * Helpers that act on the test process itself. CaptureStdout points file descriptor 1 at a
 * temporary file from construction to destruction, and text() reads that file back. TempDir makes
 * a scratch directory and removes it with everything in it. ScopedEnv sets or unsets a variable
 * and puts the old state back on destruction. sourceDir and binaryDir prefer the environment over
 * built-in defaults.
 */
#include "capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace gw::test {

CaptureStdout::CaptureStdout() {
    // Output buffered before the capture is flushed now, so it goes to the real standard output
    // and not into the file.
    std::fflush(stdout);
    char tmpl[] = "/tmp/gw-capture-XXXXXX";
    m_fd = ::mkstemp(tmpl);
    if (m_fd < 0) throw std::runtime_error("mkstemp failed");
    m_path = tmpl;
    // The original standard output is kept so the destructor can put it back.
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(m_fd, STDOUT_FILENO);
}

CaptureStdout::~CaptureStdout() {
    // Buffered output is flushed while fd 1 still points at the file, so the file holds it before
    // fd 1 is restored.
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    ::close(m_fd);
    ::unlink(m_path.c_str());
}

std::string CaptureStdout::text() const {
    // Each call flushes first and then reads the whole file from its start; the redirection stays
    // in place.
    std::fflush(stdout);
    std::ifstream in(m_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/gw-test-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content, unsigned mode) const {
    const std::string full = m_path + "/" + name;
    // Parent directories are created, so `name` may contain directories, as in "conf/a.json".
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    {
        // The stream closes at the end of this block, so the content is on disk before chmod and
        // before the path is returned.
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(full.c_str(), mode);
    return full;
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : m_name(std::move(name)) {
    // An old value is remembered only when the variable was set, so a variable that was absent is
    // unset again on destruction rather than left empty.
    if (const char* old = std::getenv(m_name.c_str())) {
        m_hadOld = true;
        m_old = old;
    }
    // A null value unsets the variable for the life of the object.
    if (value) {
        ::setenv(m_name.c_str(), value, 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (m_hadOld) {
        ::setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

std::string sourceDir() {
    const char* d = std::getenv("GW_SOURCE_DIR");
    return d ? d : GW_DEFAULT_SOURCE_DIR;
}

std::string binaryDir() {
    const char* d = std::getenv("GW_BINARY_DIR");
    return d ? d : GW_DEFAULT_BINARY_DIR;
}

}  // namespace gw::test
