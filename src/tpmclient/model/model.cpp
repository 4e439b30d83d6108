#include "tpmclient/model/model.h"

#include <openssl/crypto.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>

#include "common/format.h"

namespace gw::tpmclient::model {
namespace {

using nlohmann::json;

// One JSON member of a record: its key and the field it fills.
template <class R, class T>
struct Member {
    std::string_view key;
    T R::*field;
};
template <class R, class T>
Member(std::string_view, T R::*) -> Member<R, T>;

template <class R>
struct Schema;

template <>
struct Schema<IDName> {
    static constexpr auto members = std::tuple{
        Member{"id", &IDName::ID},
        Member{"name", &IDName::Name},
    };
};

template <>
struct Schema<IDLabel> {
    static constexpr auto members = std::tuple{
        Member{"id", &IDLabel::ID},
        Member{"label", &IDLabel::Label},
    };
};

template <>
struct Schema<CustomField> {
    static constexpr auto members = std::tuple{
        Member{"data", &CustomField::Data},
        Member{"label", &CustomField::Label},
        Member{"type", &CustomField::Type},
    };
};

template <>
struct Schema<GroupsPermissions> {
    static constexpr auto members = std::tuple{
        Member{"group", &GroupsPermissions::Group},
        Member{"permission", &GroupsPermissions::Permission},
    };
};

template <>
struct Schema<UsersPermissions> {
    static constexpr auto members = std::tuple{
        Member{"permission", &UsersPermissions::Permission},
        Member{"user", &UsersPermissions::User},
    };
};

template <>
struct Schema<PasswordEntry> {
    using E = PasswordEntry;
    static constexpr auto members = std::tuple{
        Member{"access_info", &E::AccessInfo},
        Member{"archived", &E::Archived},
        Member{"email", &E::Email},
        Member{"expiry_date", &E::ExpiryDate},
        Member{"expiry_status", &E::ExpiryStatus},
        Member{"external_sharing", &E::ExternalSharing},
        Member{"favorite", &E::Favorite},
        Member{"has_password", &E::HasPassword},
        Member{"id", &E::ID},
        Member{"linked", &E::Linked},
        Member{"locked", &E::Locked},
        Member{"locking_type", &E::LockingType},
        Member{"name", &E::Name},
        Member{"notes_snippet", &E::NotesSnippet},
        Member{"num_files", &E::NumFiles},
        Member{"project", &E::Project},
        Member{"project_archived", &E::ProjectArchived},
        Member{"tags", &E::Tags},
        Member{"updated_on", &E::UpdatedOn},
        Member{"username", &E::Username},
    };
};

template <>
struct Schema<PasswordDetail> {
    using D = PasswordDetail;
    static constexpr auto members = std::tuple{
        Member{"access_info", &D::AccessInfo},
        Member{"archived", &D::Archived},
        Member{"created_by", &D::CreatedBy},
        Member{"created_on", &D::CreatedOn},
        Member{"custom_field1", &D::CustomField1},
        Member{"custom_field10", &D::CustomField10},
        Member{"custom_field2", &D::CustomField2},
        Member{"custom_field3", &D::CustomField3},
        Member{"custom_field4", &D::CustomField4},
        Member{"custom_field5", &D::CustomField5},
        Member{"custom_field6", &D::CustomField6},
        Member{"custom_field7", &D::CustomField7},
        Member{"custom_field8", &D::CustomField8},
        Member{"custom_field9", &D::CustomField9},
        Member{"email", &D::Email},
        Member{"expiry_date", &D::ExpiryDate},
        Member{"expiry_status", &D::ExpiryStatus},
        Member{"external_sharing", &D::ExternalSharing},
        Member{"external_url", &D::ExternalURL},
        Member{"favorite", &D::Favorite},
        Member{"groups_permissions", &D::GroupsPermissions},
        Member{"id", &D::ID},
        Member{"linked", &D::Linked},
        Member{"locked", &D::Locked},
        Member{"locking_request_notify", &D::LockingRequestNotify},
        Member{"locking_type", &D::LockingType},
        Member{"managed_by", &D::ManagedBy},
        Member{"name", &D::Name},
        Member{"notes", &D::Notes},
        Member{"num_files", &D::NumFiles},
        Member{"parents", &D::Parents},
        Member{"password", &D::Password},
        Member{"project", &D::Project},
        Member{"project_archived", &D::ProjectArchived},
        Member{"source_password_id", &D::SourcePasswordID},
        Member{"tags", &D::Tags},
        Member{"updated_by", &D::UpdatedBy},
        Member{"updated_on", &D::UpdatedOn},
        Member{"user_permission", &D::UserPermission},
        Member{"username", &D::Username},
        Member{"users_permissions", &D::UsersPermissions},
    };
};

template <class T>
concept Record = requires {
    Schema<T>::members;
};

Error typeError(const std::string& path, std::string_view expected, const json& j) {
    return Error(
        Sprintf("cannot decode JSON: %s: expected %s, got %s", path.empty() ? "value" : path, expected, j.type_name()),
        Errc::Decode);
}

// Each reader is called only for a value that is not null.
Status read(json& j, std::string& out, const std::string& path) {
    if (!j.is_string()) return typeError(path, "a string", j);
    out = j.get<std::string>();
    return {};
}

Status read(json& j, Secret& out, const std::string& path) {
    if (!j.is_string()) return typeError(path, "a string", j);
    auto& text = j.get_ref<std::string&>();
    out = Secret(text);
    // The parsed tree is freed without being wiped; clear the copy it holds.
    OPENSSL_cleanse(text.data(), text.size());
    return {};
}

Status read(json& j, bool& out, const std::string& path) {
    if (!j.is_boolean()) return typeError(path, "a boolean", j);
    out = j.get<bool>();
    return {};
}

Status read(json& j, std::int64_t& out, const std::string& path) {
    if (j.is_number_integer() && !j.is_number_unsigned()) {
        out = j.get<std::int64_t>();
        return {};
    }
    if (j.is_number_unsigned() && j.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
        out = static_cast<std::int64_t>(j.get<std::uint64_t>());
        return {};
    }
    return typeError(path, "a 64-bit integer", j);
}

template <Record R>
Status read(json& j, R& out, const std::string& path);

template <class T>
Status read(json& j, std::optional<T>& out, const std::string& path) {
    T value{};
    if (auto ok = read(j, value, path); !ok) return ok;
    out = std::move(value);
    return {};
}

template <class T>
Status read(json& j, std::vector<T>& out, const std::string& path) {
    if (!j.is_array()) return typeError(path, "a list", j);
    out.clear();
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
        T value{};
        if (!j[i].is_null()) {
            if (auto ok = read(j[i], value, Sprintf("%s[%d]", path, i)); !ok) return ok;
        }
        out.push_back(std::move(value));
    }
    return {};
}

template <class R, class T>
Status readMember(json& j, R& out, const Member<R, T>& member, const std::string& path) {
    const auto it = j.find(member.key);
    if (it == j.end() || it->is_null()) return {};
    return read(*it, out.*(member.field),
                path.empty() ? std::string(member.key) : path + "." + std::string(member.key));
}

template <Record R>
Status read(json& j, R& out, const std::string& path) {
    if (!j.is_object()) return typeError(path, "an object", j);
    Status status;
    std::apply(
        [&](const auto&... member) {
            // Stops at the first member that fails.
            ((status = status ? readMember(j, out, member, path) : status), ...);
        },
        Schema<R>::members);
    return status;
}

template <class T>
Status decodeText(std::string_view text, T& out) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::parse_error& e) {
        // The parser's own message quotes the text it read; keep only the position.
        if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
            return Error("cannot decode JSON: unexpected end of input", Errc::Decode);
        }
        return Error(Sprintf("cannot decode JSON: syntax error at byte %d", e.byte), Errc::Decode);
    }
    if (j.is_null()) return {};
    return read(j, out, "");
}

}  // namespace

Status Decode(std::string_view text, std::vector<PasswordEntry>& out) { return decodeText(text, out); }
Status Decode(std::string_view text, PasswordDetail& out) { return decodeText(text, out); }

}  // namespace gw::tpmclient::model
