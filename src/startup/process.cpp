/*
 * Sets a zero core size limit, then marks the process undumpable; the first call that fails stops
 * the rest, and its errno text becomes the error.
 */
#include "startup/process.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"

namespace gw::startup {

Status hardenProcess() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        return Error(Sprintf("cannot turn core dumps off: %s", std::strerror(errno)));
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        return Error(Sprintf("cannot make the process undumpable: %s", std::strerror(errno)));
    }
    return {};
}

}  // namespace gw::startup
