#pragma once
// Test helpers: capture what the process writes to standard output, and a
// temporary directory that is removed with the fixture.

#include <string>

namespace gw::test {

// Redirects file descriptor 1 into a temporary file while alive.
class CaptureStdout {
public:
    CaptureStdout();
    ~CaptureStdout();
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;

    // Everything written since the capture began (the capture goes on).
    std::string text() const;

private:
    int m_saved = -1;
    int m_fd = -1;
    std::string m_path;
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // Writes `content` to path()/name with the given mode and returns the full path.
    std::string write(const std::string& name, const std::string& content, unsigned mode = 0600) const;

private:
    std::string m_path;
};

// Sets an environment variable for the life of the object, restoring the old value.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_hadOld = false;
};

// The source tree (GW_SOURCE_DIR, set by ctest) and the build tree.
std::string sourceDir();
std::string binaryDir();

}  // namespace gw::test
