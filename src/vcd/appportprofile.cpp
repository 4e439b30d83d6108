// Application port profiles (CloudAPI 1.0.0).

#include "vcd/operations.h"

namespace gw::vcd {

namespace {
const char* const kProfiles = "1.0.0/applicationPortProfiles";
}

Result<std::vector<model::ApplicationPortProfile>> Client::GetApplicationPortProfiles(const std::string& vdcURN) {
    return detail::getAllItems<model::ApplicationPortProfile>(*this, kProfiles,
                                                              detail::filterQuery("_context==%s", {vdcURN}));
}

Result<std::string> Client::CreateAppPortProfile(model::ApplicationPortProfile profile) {
    return detail::createAndWait(*this, kProfiles, json::encode(profile), "Creating Application Port Profile",
                                 "Created Application Port Profile", profile.Name,
                                 "urn:vcloud:applicationPortProfile:");
}

gw::Status Client::DeleteAppPortProfile(const std::string& profileID) {
    return detail::deleteAndWait(*this, std::string(kProfiles) + "/" + vcdapi::encodePathSegment(profileID),
                                 "Deleting Application Port Profile", "Deleted Application Port Profile", profileID);
}

}  // namespace gw::vcd
