#pragma once
// Reading and writing a file descriptor to the end, again after EINTR and after a short
// transfer: the one loop that every writer of a log line, a report, a journal or a
// terminal, and every reader of a small file, goes through.
//
// Both make system calls only, so they may be called from a signal handler. Their outcome
// carries the errno of the call that failed rather than a gw::Error, which would allocate;
// the caller words the error.

#include <cstddef>
#include <span>
#include <string_view>

namespace gw {

// How many bytes went through, and the errno of the call that stopped the transfer (0 when
// none did).
struct [[nodiscard]] IoResult {
    std::size_t size = 0;
    int error = 0;

    explicit operator bool() const { return error == 0; }
};

// Writes all of `bytes` to `fd`. A write that takes nothing ends it with EIO rather than
// trying again without end.
IoResult writeAll(int fd, std::string_view bytes) noexcept;

// Reads from `fd` until `buffer` is full or the end of the file; `size` short of the buffer's
// size means the end was reached.
IoResult readFull(int fd, std::span<char> buffer) noexcept;

}  // namespace gw
