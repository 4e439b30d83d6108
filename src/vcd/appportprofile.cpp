// Application port profiles (CloudAPI 1.0.0).

#include "vcd/operations.h"

namespace gw::vcd {

// The VDC URN is escaped into a "_context==" filter by filterQuery, and getAllItems returns the
// items of every page.
Result<std::vector<model::ApplicationPortProfile>> Client::GetApplicationPortProfiles(const std::string& vdcURN) {
    return detail::getAllItems<model::ApplicationPortProfile>(*this, Resource::ApplicationPortProfiles, {},
                                                              detail::filterQuery("_context==%s", {vdcURN}));
}

// The profile is encoded from its own copy. The id comes back only when the task's owner is an
// application-port-profile URN with something after the prefix; otherwise "" is returned.
Result<std::string> Client::CreateAppPortProfile(model::ApplicationPortProfile profile) {
    return detail::createAndWait(*this, Resource::ApplicationPortProfiles, {}, json::encode(profile),
                                 "Creating Application Port Profile", "Created Application Port Profile", profile.Name,
                                 "urn:vcloud:applicationPortProfile:");
}

// The singular resource takes the id as its path element, while the plural resource above names
// the collection.
gw::Status Client::DeleteAppPortProfile(const std::string& profileID) {
    return detail::deleteAndWait(*this, Resource::ApplicationPortProfile, {profileID},
                                 "Deleting Application Port Profile", "Deleted Application Port Profile", profileID);
}

// An unknown id gives an error that carries Cloud Director's status.
Result<model::ApplicationPortProfile> Client::GetAppPortProfile(const std::string& profileID) {
    return detail::getItem<model::ApplicationPortProfile>(*this, Resource::ApplicationPortProfile, {profileID});
}

}  // namespace gw::vcd
