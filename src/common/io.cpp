/*
 * Loops read and write until the whole span is transferred, retrying after EINTR and after short
 * transfers, and records the errno that stopped them.
 */
#include "common/io.h"

#include <unistd.h>

#include <cerrno>

namespace gw {

IoResult writeAll(int fd, std::string_view bytes) noexcept {
    IoResult result;
    while (result.size < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + result.size, bytes.size() - result.size);
        // An interrupted call moved nothing, so it is retried without counting.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 moved nothing; reporting EIO keeps the loop from spinning
            // forever.
            result.error = n < 0 ? errno : EIO;
            break;
        }
        result.size += static_cast<std::size_t>(n);
    }
    return result;
}

IoResult readFull(int fd, std::span<char> buffer) noexcept {
    IoResult result;
    while (result.size < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + result.size, buffer.size() - result.size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = errno;
            break;
        }
        // A read of 0 is the end of the file: error stays 0 and size is short.
        if (n == 0) break;
        result.size += static_cast<std::size_t>(n);
    }
    return result;
}

}  // namespace gw
