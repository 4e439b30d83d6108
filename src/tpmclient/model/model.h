#pragma once
// The records of the password manager's answers.
//
// Decoding follows one rule for every record: a member the answer lacks (or
// gives as null) leaves the field at its zero value, a member the record lacks
// is ignored, and a member of the wrong type is an error that names the
// member's path (never its value). Passwords are kept as `gw::Secret`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/secret.h"

namespace gw::tpmclient::model {

using FieldType = std::string;

struct IDName {
    std::int64_t ID = 0;
    std::string Name;
};

struct IDLabel {
    std::int64_t ID = 0;
    std::string Label;
};

struct CustomField {
    std::string Data;
    std::string Label;
    FieldType Type;
};

struct GroupsPermissions {
    IDName Group;
    IDLabel Permission;
};

struct UsersPermissions {
    IDLabel Permission;
    IDName User;
};

// One element of a search result.
struct PasswordEntry {
    std::string AccessInfo;
    bool Archived = false;
    std::string Email;
    std::optional<std::string> ExpiryDate;  // null or absent: none
    std::int64_t ExpiryStatus = 0;
    bool ExternalSharing = false;
    bool Favorite = false;
    bool HasPassword = false;
    std::int64_t ID = 0;
    bool Linked = false;
    bool Locked = false;
    std::int64_t LockingType = 0;
    std::string Name;
    std::string NotesSnippet;
    std::int64_t NumFiles = 0;
    IDName Project;
    bool ProjectArchived = false;
    std::string Tags;
    std::string UpdatedOn;
    std::string Username;
};

// One entry read by its id. References are empty when the answer lacks them.
struct PasswordDetail {
    std::string AccessInfo;
    bool Archived = false;
    std::optional<IDName> CreatedBy;
    std::string CreatedOn;
    std::optional<CustomField> CustomField1;
    std::optional<CustomField> CustomField10;
    std::optional<CustomField> CustomField2;
    std::optional<CustomField> CustomField3;
    std::optional<CustomField> CustomField4;
    std::optional<CustomField> CustomField5;
    std::optional<CustomField> CustomField6;
    std::optional<CustomField> CustomField7;
    std::optional<CustomField> CustomField8;
    std::optional<CustomField> CustomField9;
    std::string Email;
    std::string ExpiryDate;
    std::int64_t ExpiryStatus = 0;
    bool ExternalSharing = false;
    std::string ExternalURL;
    bool Favorite = false;
    std::vector<model::GroupsPermissions> GroupsPermissions;
    std::int64_t ID = 0;
    bool Linked = false;
    bool Locked = false;
    std::int64_t LockingRequestNotify = 0;
    std::int64_t LockingType = 0;
    std::optional<IDName> ManagedBy;
    std::string Name;
    std::string Notes;
    std::int64_t NumFiles = 0;
    std::vector<std::int64_t> Parents;
    Secret Password;
    std::optional<IDName> Project;
    bool ProjectArchived = false;
    std::int64_t SourcePasswordID = 0;
    std::string Tags;
    std::optional<IDName> UpdatedBy;
    std::string UpdatedOn;
    std::optional<IDLabel> UserPermission;
    std::string Username;
    std::vector<model::UsersPermissions> UsersPermissions;
};

// Decodes a JSON text into the record. On error `out` is unspecified. The
// error (Errc::Decode) names the position or member path, never the text.
Status Decode(std::string_view text, std::vector<PasswordEntry>& out);
Status Decode(std::string_view text, PasswordDetail& out);

}  // namespace gw::tpmclient::model
