/*
 * Tells the JSON codec how the password manager's answers map onto the model types, and decodes
 * answer text into them. Each GW_JSON_SCHEMA table pairs a JSON key with a member of one type; the
 * smaller types (IDName, IDLabel, CustomField and the two permission pairs) have tables of their
 * own. Both Decode overloads go through decodeText, which decodes with a wording that never quotes
 * the answer, turns wiping on, and touches its output only when decoding succeeds.
 */
#include "tpmclient/model/model.h"

#include <utility>

#include "json/codec.h"
#include "json/schema.h"

// The member tables of the answers, keys in alphabetical order. They specialise
// the codec's Schema, so they are written in its namespace.
namespace gw::json {

// clang-format off
GW_JSON_SCHEMA(::gw::tpmclient::model, IDName,
               Member{"id", &IDName::ID},
               Member{"name", &IDName::Name});

// Differs from IDName only in its second key, "label" instead of "name".
GW_JSON_SCHEMA(::gw::tpmclient::model, IDLabel,
               Member{"id", &IDLabel::ID},
               Member{"label", &IDLabel::Label});

GW_JSON_SCHEMA(::gw::tpmclient::model, CustomField,
               Member{"data", &CustomField::Data},
               Member{"label", &CustomField::Label},
               Member{"type", &CustomField::Type});

// Both permission tables share the "permission" key and differ in the other one: "group" sorts
// before "permission" and "user" after it, so the shared key sits second here and first in
// UsersPermissions.
GW_JSON_SCHEMA(::gw::tpmclient::model, GroupsPermissions,
               Member{"group", &GroupsPermissions::Group},
               Member{"permission", &GroupsPermissions::Permission});

GW_JSON_SCHEMA(::gw::tpmclient::model, UsersPermissions,
               Member{"permission", &UsersPermissions::Permission},
               Member{"user", &UsersPermissions::User});

// A list item: this table has no "password" key, so decoding a list never fills a password; of the
// two tables only PasswordDetail maps "password", along with notes, custom fields and permissions.
GW_JSON_SCHEMA(::gw::tpmclient::model, PasswordEntry,
               Member{"access_info", &PasswordEntry::AccessInfo},
               Member{"archived", &PasswordEntry::Archived},
               Member{"email", &PasswordEntry::Email},
               Member{"expiry_date", &PasswordEntry::ExpiryDate},
               Member{"expiry_status", &PasswordEntry::ExpiryStatus},
               Member{"external_sharing", &PasswordEntry::ExternalSharing},
               Member{"favorite", &PasswordEntry::Favorite},
               Member{"has_password", &PasswordEntry::HasPassword},
               Member{"id", &PasswordEntry::ID},
               Member{"linked", &PasswordEntry::Linked},
               Member{"locked", &PasswordEntry::Locked},
               Member{"locking_type", &PasswordEntry::LockingType},
               Member{"name", &PasswordEntry::Name},
               Member{"notes_snippet", &PasswordEntry::NotesSnippet},
               Member{"num_files", &PasswordEntry::NumFiles},
               Member{"project", &PasswordEntry::Project},
               Member{"project_archived", &PasswordEntry::ProjectArchived},
               Member{"tags", &PasswordEntry::Tags},
               Member{"updated_on", &PasswordEntry::UpdatedOn},
               Member{"username", &PasswordEntry::Username});

// The custom_field keys follow text order, not numeric order: "custom_field10" sorts right after
// "custom_field1" because '0' comes before '2', giving 1, 10, 2 through 9.
GW_JSON_SCHEMA(::gw::tpmclient::model, PasswordDetail,
               Member{"access_info", &PasswordDetail::AccessInfo},
               Member{"archived", &PasswordDetail::Archived},
               Member{"created_by", &PasswordDetail::CreatedBy},
               Member{"created_on", &PasswordDetail::CreatedOn},
               Member{"custom_field1", &PasswordDetail::CustomField1},
               Member{"custom_field10", &PasswordDetail::CustomField10},
               Member{"custom_field2", &PasswordDetail::CustomField2},
               Member{"custom_field3", &PasswordDetail::CustomField3},
               Member{"custom_field4", &PasswordDetail::CustomField4},
               Member{"custom_field5", &PasswordDetail::CustomField5},
               Member{"custom_field6", &PasswordDetail::CustomField6},
               Member{"custom_field7", &PasswordDetail::CustomField7},
               Member{"custom_field8", &PasswordDetail::CustomField8},
               Member{"custom_field9", &PasswordDetail::CustomField9},
               Member{"email", &PasswordDetail::Email},
               Member{"expiry_date", &PasswordDetail::ExpiryDate},
               Member{"expiry_status", &PasswordDetail::ExpiryStatus},
               Member{"external_sharing", &PasswordDetail::ExternalSharing},
               Member{"external_url", &PasswordDetail::ExternalURL},
               Member{"favorite", &PasswordDetail::Favorite},
               Member{"groups_permissions", &PasswordDetail::GroupsPermissions},
               Member{"id", &PasswordDetail::ID},
               Member{"linked", &PasswordDetail::Linked},
               Member{"locked", &PasswordDetail::Locked},
               Member{"locking_request_notify", &PasswordDetail::LockingRequestNotify},
               Member{"locking_type", &PasswordDetail::LockingType},
               Member{"managed_by", &PasswordDetail::ManagedBy},
               Member{"name", &PasswordDetail::Name},
               Member{"notes", &PasswordDetail::Notes},
               Member{"num_files", &PasswordDetail::NumFiles},
               Member{"parents", &PasswordDetail::Parents},
               Member{"password", &PasswordDetail::Password},
               Member{"project", &PasswordDetail::Project},
               Member{"project_archived", &PasswordDetail::ProjectArchived},
               Member{"source_password_id", &PasswordDetail::SourcePasswordID},
               Member{"tags", &PasswordDetail::Tags},
               Member{"updated_by", &PasswordDetail::UpdatedBy},
               Member{"updated_on", &PasswordDetail::UpdatedOn},
               Member{"user_permission", &PasswordDetail::UserPermission},
               Member{"username", &PasswordDetail::Username},
               Member{"users_permissions", &PasswordDetail::UsersPermissions});
// clang-format on

}  // namespace gw::json

namespace gw::tpmclient::model {
namespace {

// The texts of decoding errors. An answer may hold a password anywhere, so an error
// names only the place: never the text of the answer, not even a number's digits.
constexpr json::Wording kWording{
    .lead = "cannot decode JSON: ",
    .topLevel = "value",
    .kinds = {"null", "boolean", "number", "string", "array", "object"},
    .integer = "a 64-bit integer",
    .list = "a list",
    .quotesText = false,
};

// Decodes into a temporary and assigns it to out only on success, so a failed decode leaves out as
// it was; the error uses kWording, which names the place and quotes nothing.
template <class T>
Status decodeText(std::string_view text, T& out) {
    // Wipe::Yes selects the codec's wiping mode, since the text decoded here may hold a password.
    auto decoded = json::decode<T>(text, kWording, json::Wipe::Yes);
    if (!decoded) return decoded.error();
    // The move assignment replaces out whole, so a vector that already held entries ends up with
    // only the decoded ones.
    out = std::move(*decoded);
    return {};
}

}  // namespace

// The top-level value is decoded as a list of PasswordEntry.
Status Decode(std::string_view text, std::vector<PasswordEntry>& out) { return decodeText(text, out); }
// The same for a single PasswordDetail.
Status Decode(std::string_view text, PasswordDetail& out) { return decodeText(text, out); }

}  // namespace gw::tpmclient::model
