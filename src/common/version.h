#pragma once
// The version of the programs and the revision of the sources they were built from.

#include <string>
#include <string_view>

namespace gw {

// The project's version number, e.g. "0.1.0".
std::string_view projectVersion();

// The revision of the sources: "git 1a2b3c4" ("git 1a2b3c4-dirty" when tracked files
// differed from that commit), the text the build was given for it, or "unknown" (e.g. a
// source tarball). Taken at build time, at every build.
std::string_view sourceRevision();

// What --version prints after the program's name: "0.1.0 (git 1a2b3c4)".
std::string versionText();

}  // namespace gw
