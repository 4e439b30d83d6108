#pragma once
// The operator's login: the directory account must be valid and a direct member of one
// of the two groups of the settings.

#include <string_view>

#include "common/error.h"
#include "common/secret.h"
#include "settings/settings.h"

namespace gw::auth {

// No error when the credentials are valid and the account belongs to the operators' or the
// administrators' group. Both groups are always checked (two binds per attempt). Every
// failure, whatever its cause, is ad::ErrNotPartOfGroup ("user not part of group"); the
// cause of each failed check is logged at DEBUG level.
Status TryLogin(const settings::DirectorySettings& settings, std::string_view user, const Secret& password);

}  // namespace gw::auth
