/*
 * Tests Decode of password-manager JSON into the model types: a list of entries, a full password
 * detail, and the error messages for malformed or mistyped input. The error cases check that the
 * message names where the problem is, and that none of the input's text, such as a password,
 * appears in it.
 */
#include "tpmclient/model/model.h"

#include <gtest/gtest.h>

using namespace gw::tpmclient::model;

namespace {

// Unknown members, including nested ones such as project.extra and the object under unknown, are
// skipped. No member is required: the empty object decodes to defaults.
TEST(Model, EntriesTakeKnownMembersAndIgnoreTheRest) {
    const char* text = R"([
      {"id": 12, "name": "svc-vcd", "username": "svc@System", "email": "ops@example.com",
       "access_info": "https://vcd", "archived": false, "expiry_date": "2027-01-31", "expiry_status": 2,
       "external_sharing": true, "favorite": true, "has_password": true, "linked": true, "locked": true,
       "locking_type": 3, "notes_snippet": "n", "num_files": 4, "project": {"id": 5, "name": "infra", "extra": 1},
       "project_archived": true, "tags": "vcd,svc", "updated_on": "2026-01-01", "unknown": {"deep": [1, 2]}},
      {"id": 13, "expiry_date": null},
      {}
    ])";
    std::vector<PasswordEntry> entries;
    ASSERT_TRUE(Decode(text, entries).ok());
    ASSERT_EQ(entries.size(), 3u);
    const auto& e = entries[0];
    EXPECT_EQ(e.ID, 12);
    EXPECT_EQ(e.Name, "svc-vcd");
    EXPECT_EQ(e.Username, "svc@System");
    EXPECT_EQ(e.Email, "ops@example.com");
    EXPECT_EQ(e.AccessInfo, "https://vcd");
    // Dates are kept as strings and not checked or converted.
    EXPECT_EQ(e.ExpiryDate, "2027-01-31");
    EXPECT_EQ(e.ExpiryStatus, 2);
    EXPECT_TRUE(e.ExternalSharing && e.Favorite && e.HasPassword && e.Linked && e.Locked && e.ProjectArchived);
    EXPECT_FALSE(e.Archived);
    EXPECT_EQ(e.LockingType, 3);
    EXPECT_EQ(e.NotesSnippet, "n");
    EXPECT_EQ(e.NumFiles, 4);
    EXPECT_EQ(e.Project.ID, 5);
    EXPECT_EQ(e.Project.Name, "infra");
    EXPECT_EQ(e.Tags, "vcd,svc");
    EXPECT_EQ(e.UpdatedOn, "2026-01-01");
    EXPECT_EQ(entries[1].ID, 13);
    // A null expiry_date in an entry gives an optional with no value, the same as an absent one.
    EXPECT_FALSE(entries[1].ExpiryDate.has_value());
    // The empty object gives ID 0, the default, rather than an error.
    EXPECT_EQ(entries[2].ID, 0);
    EXPECT_TRUE(entries[2].Name.empty());
    EXPECT_FALSE(entries[2].ExpiryDate.has_value());
}

TEST(Model, DetailReadsReferencesListsAndThePassword) {
    // The id is 2^53 + 1, the smallest positive integer a double cannot hold. A decoder that went
    // through double would produce 9007199254740992 instead.
    const char* text = R"({
      "id": 9007199254740993, "name": "svc", "username": "svc@System", "password": "s3cr3t-pw",
      "created_by": {"id": 1, "name": "alice"}, "created_on": "2025-01-01",
      "custom_field1": {"data": "d1", "label": "L1", "type": "text"},
      "custom_field10": {"data": "d10", "label": "L10", "type": "password"},
      "custom_field2": null,
      "groups_permissions": [{"group": {"id": 2, "name": "ops"}, "permission": {"id": 3, "label": "read"}}],
      "users_permissions": [{"user": {"id": 4, "name": "bob"}, "permission": {"id": 5, "label": "edit"}}],
      "user_permission": {"id": 6, "label": "manage"}, "managed_by": {"id": 7, "name": "carol"},
      "parents": [10, 11], "source_password_id": 8, "locking_request_notify": 1,
      "external_url": "https://x", "expiry_date": null, "notes": "multi\nline"
    })";
    PasswordDetail d;
    ASSERT_TRUE(Decode(text, d).ok());
    EXPECT_EQ(d.ID, 9007199254740993);  // all 64 bits, not a double
    // The password is held as a Secret and read only through reveal.
    EXPECT_EQ(d.Password.reveal(), "s3cr3t-pw");
    ASSERT_TRUE(d.CreatedBy.has_value());
    EXPECT_EQ(d.CreatedBy->Name, "alice");
    ASSERT_TRUE(d.CustomField1 && d.CustomField10);
    EXPECT_EQ(d.CustomField1->Data, "d1");
    EXPECT_EQ(d.CustomField10->Type, "password");
    // custom_field2 is null while custom_field3 and updated_by are absent; all three end up as
    // optionals without a value.
    EXPECT_FALSE(d.CustomField2.has_value());
    EXPECT_FALSE(d.CustomField3.has_value());
    EXPECT_FALSE(d.UpdatedBy.has_value());
    ASSERT_EQ(d.GroupsPermissions.size(), 1u);
    EXPECT_EQ(d.GroupsPermissions[0].Group.Name, "ops");
    EXPECT_EQ(d.GroupsPermissions[0].Permission.Label, "read");
    ASSERT_EQ(d.UsersPermissions.size(), 1u);
    EXPECT_EQ(d.UsersPermissions[0].User.ID, 4);
    ASSERT_TRUE(d.UserPermission && d.ManagedBy);
    EXPECT_EQ(d.UserPermission->Label, "manage");
    EXPECT_EQ(d.ManagedBy->ID, 7);
    // parents is a plain list of integer ids, not of objects.
    EXPECT_EQ(d.Parents, (std::vector<std::int64_t>{10, 11}));
    EXPECT_EQ(d.SourcePasswordID, 8);
    EXPECT_EQ(d.LockingRequestNotify, 1);
    EXPECT_EQ(d.ExternalURL, "https://x");
    // In the detail a null expiry_date compares equal to an empty string, unlike in the entries
    // test above, where it gives no value.
    EXPECT_EQ(d.ExpiryDate, "");
    EXPECT_EQ(d.Notes, "multi\nline");
}

// Messages start with a fixed prefix, then the path to the member (dotted for objects, [n] for
// list items), then the expected and the found JSON type. Syntax errors give a byte position,
// never the text around it.
TEST(Model, ErrorsNameThePlaceButNeverTheText) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "cannot decode JSON: unexpected end of input"},
        {"  \n", "cannot decode JSON: unexpected end of input"},
        {R"({"id":1,"password":"hunter2-leaks)", "cannot decode JSON: syntax error at byte"},
        {R"({"password": hunter2})", "cannot decode JSON: syntax error at byte"},
        {R"({"id": "12"})", "cannot decode JSON: id: expected a 64-bit integer, got string"},
        {R"({"id": 1.5})", "cannot decode JSON: id: expected a 64-bit integer, got number"},
        {R"({"id": 18446744073709551615})", "cannot decode JSON: id: expected a 64-bit integer, got number"},
        {R"({"password": 5})", "cannot decode JSON: password: expected a string, got number"},
        {R"({"archived": "yes"})", "cannot decode JSON: archived: expected a boolean, got string"},
        {R"({"created_by": {"id": true}})",
         "cannot decode JSON: created_by.id: expected a 64-bit integer, got boolean"},
        {R"({"parents": [1, "hunter2"]})", "cannot decode JSON: parents[1]: expected a 64-bit integer, got string"},
        {R"({"groups_permissions": {}})", "cannot decode JSON: groups_permissions: expected a list, got object"},
        {R"([1])", "cannot decode JSON: value: expected an object, got array"},
    };
    // The id 18446744073709551615 is 2^64 - 1. It fits an unsigned 64-bit value but not a signed
    // one, so it is rejected as a number like 1.5 is.
    for (const auto& c : cases) {
        PasswordDetail d;
        auto status = Decode(c.text, d);
        ASSERT_FALSE(status.ok()) << c.text;
        EXPECT_EQ(status.error().code(), gw::Errc::Decode);
        // rfind at position 0 checks that the message starts with the expected text, since syntax
        // errors carry a byte offset after it.
        EXPECT_EQ(status.error().message().rfind(c.message, 0), 0u) << status.error().message();
        EXPECT_EQ(status.error().message().find("hunter2"), std::string::npos) << status.error().message();
    }
    std::vector<PasswordEntry> entries;
    auto status = Decode(R"([{"id": 1}, {"project": {"name": 3}}])", entries);
    ASSERT_FALSE(status.ok());
    // The path starts with [1], the index of the failing item in the top-level list, then the
    // member names inside it.
    EXPECT_EQ(status.error().message(), "cannot decode JSON: [1].project.name: expected a string, got number");
    // A vector target needs a JSON array, so an object fails.
    EXPECT_FALSE(Decode(R"({"id": 1})", entries).ok());
}

}  // namespace
