/*
 * Reports the version given at compile time through GW_VERSION, and builds the --version text from
 * it.
 */
#include "common/version.h"

#ifndef GW_VERSION
#error "GW_VERSION names the project's version"
#endif

namespace gw {

std::string_view projectVersion() { return GW_VERSION; }

std::string versionText() {
    std::string text(projectVersion());
    text += " (";
    text += sourceRevision();
    text += ")";
    return text;
}

}  // namespace gw
