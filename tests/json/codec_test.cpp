// The parts of the record codec that no Cloud Director record shows: vectors,
// secrets, the wording of errors, the List type, and documents whose strings are
// kept without copies and wiped.

#include "json/codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/secret.h"

namespace json = gw::json;

namespace fixture {

struct Ref {
    std::int64_t ID = 0;
    std::string Name;
};

struct Group {
    std::optional<Ref> Owner;
    std::vector<std::int64_t> Parents;
    std::vector<Ref> Refs;
    gw::net::IP Address;
    bool Enabled = false;
};

struct Login {
    std::string User;
    gw::Secret Password;
    fixture::Group Group;
};

}  // namespace fixture

namespace gw::json {

// clang-format off
GW_JSON_SCHEMA(::fixture, Ref,
               Member{"id", &Ref::ID},
               Member{"name", &Ref::Name, kYes});

GW_JSON_SCHEMA(::fixture, Group,
               Member{"owner", &Group::Owner},
               Member{"parents", &Group::Parents},
               Member{"refs", &Group::Refs},
               Member{"address", &Group::Address, kYes},
               Member{"enabled", &Group::Enabled});

GW_JSON_SCHEMA(::fixture, Login,
               Member{"user", &Login::User},
               Member{"password", &Login::Password},
               Member{"group", &Login::Group});
// clang-format on

}  // namespace gw::json

namespace {

using fixture::Group;
using fixture::Login;
using fixture::Ref;

static_assert(json::uniqueKeys(json::Schema<Login>::members));
static_assert(!json::uniqueKeys(std::tuple{json::Member{"id", &Ref::ID}, json::Member{"name", &Ref::Name},
                                           json::Member{"id", &Ref::Name}}));

// Words unlike the codec's own, so that each of them shows where it is used.
constexpr json::Wording kQuiet{
    .lead = "bad answer: ",
    .topLevel = "document",
    .kinds = {"nothing", "flag", "number", "text", "list", "record"},
    .integer = "a whole number",
    .list = "a sequence",
    .quotesText = false,
};

// ---- Vectors ---------------------------------------------------------------------

TEST(Vector, ReadsNullAndAbsentAsEmptyAndIsAlwaysWritten) {
    const struct {
        const char* input;
        const char* written;
    } cases[] = {
        {R"({})", R"({"owner":null,"parents":[],"refs":[],"enabled":false})"},
        {R"({"parents":null,"refs":[]})", R"({"owner":null,"parents":[],"refs":[],"enabled":false})"},
        {R"({"parents":[3,-4,null],"refs":[null,{"id":7,"name":"x","more":1}]})",
         R"({"owner":null,"parents":[3,-4,0],"refs":[{"id":0},{"id":7,"name":"x"}],"enabled":false})"},
        {R"({"parents":[1],"parents":[2,3],"owner":{}})",
         R"({"owner":{"id":0},"parents":[2,3],"refs":[],"enabled":false})"},
    };
    for (const auto& c : cases) {
        auto group = json::decode<Group>(c.input);
        ASSERT_TRUE(group) << c.input << ": " << group.error().message();
        EXPECT_EQ(json::encode(*group), c.written) << c.input;
    }
    auto top = json::decode<std::vector<Ref>>(R"([{"id":1},{"id":2,"name":"b"}])");
    ASSERT_TRUE(top) << top.error().message();
    ASSERT_EQ(top->size(), 2u);
    EXPECT_EQ((*top)[1].Name, "b");
    EXPECT_EQ(json::encode(*top), R"([{"id":1},{"id":2,"name":"b"}])");
    EXPECT_EQ(json::encode(std::vector<Ref>{}), "[]");
    auto null = json::decode<std::vector<Ref>>("null");
    ASSERT_TRUE(null);
    EXPECT_TRUE(null->empty());
}

// ---- Secrets -----------------------------------------------------------------------

TEST(SecretMember, TakesTheTextAndNullLeavesItEmpty) {
    for (const json::Wipe wipe : {json::Wipe::No, json::Wipe::Yes}) {
        auto login = json::decode<Login>(R"({"password":"s3cr3t \u00e9","user":"svc","group":{"parents":[1]}})",
                                         json::kWording, wipe);
        ASSERT_TRUE(login) << login.error().message();
        EXPECT_EQ(login->Password.reveal(), "s3cr3t \xc3\xa9");
        EXPECT_EQ(login->User, "svc");
        EXPECT_EQ(login->Group.Parents, std::vector<std::int64_t>{1});

        auto none = json::decode<Login>(R"({"password":null})", json::kWording, wipe);
        ASSERT_TRUE(none) << none.error().message();
        EXPECT_TRUE(none->Password.empty());
    }
}

// ---- Wording of errors ---------------------------------------------------------------

TEST(Wording, EachUserKeepsItsTextsAndTheQuietOneQuotesNothing) {
    const struct {
        const char* input;
        const char* own;    // in the codec's own words
        const char* quiet;  // in kQuiet's
    } cases[] = {
        {R"({"user":5})", "JSON decoding failed at user: expected a string, got a number",
         "bad answer: user: expected a string, got number"},
        {R"({"password":["hunter2"]})", "JSON decoding failed at password: expected a string, got an array",
         "bad answer: password: expected a string, got list"},
        {R"({"group":{"owner":{"id":"hunter2"}}})",
         "JSON decoding failed at group.owner.id: expected an integer, got a string",
         "bad answer: group.owner.id: expected a whole number, got text"},
        {R"({"group":{"parents":[1,2.5]}})", "JSON decoding failed at group.parents[1]: expected an integer, got 2.5",
         "bad answer: group.parents[1]: expected a whole number, got number"},
        {R"({"group":{"parents":[9223372036854775808]}})",
         "JSON decoding failed at group.parents[0]: integer 9223372036854775808 out of range",
         "bad answer: group.parents[0]: expected a whole number, got number"},
        {R"({"group":{"refs":{}}})", "JSON decoding failed at group.refs: expected an array, got an object",
         "bad answer: group.refs: expected a sequence, got record"},
        {R"({"group":{"refs":[{},{"name":true}]}})",
         "JSON decoding failed at group.refs[1].name: expected a string, got a boolean",
         "bad answer: group.refs[1].name: expected a string, got flag"},
        {R"({"group":{"address":"hunter2"}})",
         "JSON decoding failed at group.address: \"hunter2\" is not an IP address",
         "bad answer: group.address: not an IP address"},
        {R"({"group":[]})", "JSON decoding failed at group: expected an object, got an array",
         "bad answer: group: expected an object, got list"},
        {R"([])", "JSON decoding failed at top level: expected an object, got an array",
         "bad answer: document: expected an object, got list"},
        {R"({"user":"a","password":"hunter2")",
         "JSON decoding failed at top level: parse error at line 1, column 33: syntax error while parsing object - "
         "unexpected end of input; expected '}'",
         "bad answer: syntax error at byte 33"},
        {R"({"password":hunter2})",
         "JSON decoding failed at password: parse error at line 1, column 13: syntax error while parsing value - "
         "invalid literal; last read: '\"password\":h'",
         "bad answer: syntax error at byte 13"},
        // The parser refuses a number beyond the range of a double, wherever it is.
        {R"({"group":{"parents":[1e999]}})",
         "JSON decoding failed at group.parents[0]: number overflow parsing '1e999'",
         "bad answer: syntax error at byte 26"},
        {" \r\n\t",
         "JSON decoding failed at top level: parse error at line 2, column 2: syntax error while parsing "
         "value - unexpected end of input; expected '[', '{', or a literal",
         "bad answer: unexpected end of input"},
    };
    for (const auto& c : cases) {
        for (const json::Wipe wipe : {json::Wipe::No, json::Wipe::Yes}) {
            auto own = json::decode<Login>(c.input, json::kWording, wipe);
            ASSERT_FALSE(own) << c.input;
            EXPECT_EQ(own.error().code(), gw::Errc::Decode);
            EXPECT_EQ(own.error().message(), c.own);

            auto quiet = json::decode<Login>(c.input, kQuiet, wipe);
            ASSERT_FALSE(quiet) << c.input;
            EXPECT_EQ(quiet.error().code(), gw::Errc::Decode);
            EXPECT_EQ(quiet.error().message(), c.quiet);
            EXPECT_EQ(quiet.error().message().find("hunter2"), std::string::npos);
        }
    }
}

TEST(Wording, TooDeepNestingNamesThePathInEither) {
    const std::string text = R"({"group":{"refs":)" + std::string(json::kMaxDepth, '[');
    auto own = json::decode<Login>(text);
    ASSERT_FALSE(own);
    auto quiet = json::decode<Login>(text, kQuiet);
    ASSERT_FALSE(quiet);
    std::string brackets;
    for (std::size_t i = 0; i < json::kMaxDepth - 2; ++i) brackets += "[0]";
    EXPECT_EQ(own.error().message(),
              "JSON decoding failed at group.refs" + brackets + ": nesting deeper than 512 levels");
    EXPECT_EQ(quiet.error().message(), "bad answer: group.refs" + brackets + ": nesting deeper than 512 levels");
}

// ---- Documents whose strings are wiped ---------------------------------------------------

// The bytes of every string, key and number of a parsed document, by where they are kept.
void collectTexts(const json::Json& j, std::vector<std::pair<const char*, std::size_t>>& out) {
    if (j.isString()) out.emplace_back(j.stringValue().data(), j.stringValue().size());
    if (j.isNumber()) out.emplace_back(j.numberText().data(), j.numberText().size());
    for (const json::Json& item : j.arrayValue()) collectTexts(item, out);
    for (const json::Json::Member& member : j.objectValue()) {
        out.emplace_back(member.first.data(), member.first.size());
        collectTexts(member.second, out);
    }
}

TEST(WipedDocument, MovingItLeavesTheStringBytesWhereTheyAre) {
    // Short strings, the kind a string object would keep inside itself; enough of
    // them that the array holding them grows several times while it is parsed.
    std::string text = R"({"password":"pw1","list":[)";
    for (int i = 0; i < 40; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    text += "]}";
    auto doc = json::Json::parse(text, json::kWording, json::Wipe::Yes);
    ASSERT_TRUE(doc) << doc.error().message();
    const char* password = doc->find("password")->stringValue().data();
    const char* last = doc->find("list")->arrayValue().back().stringValue().data();

    json::Json moved = std::move(*doc);
    moved.objectValue().emplace_back("more", json::Json::fromString("x"));  // the members move once more
    ASSERT_EQ(moved.find("password")->stringValue(), "pw1");
    EXPECT_EQ(moved.find("password")->stringValue().data(), password);
    EXPECT_EQ(moved.find("list")->arrayValue().back().stringValue(), "39");
    EXPECT_EQ(moved.find("list")->arrayValue().back().stringValue().data(), last);
}

TEST(WipedDocument, WipeZeroesEveryTextInPlace) {
    auto doc = json::Json::parse(R"({"user":"svc","nested":[{"password":"hunter2"},12345,true],"k":null})",
                                 json::kWording, json::Wipe::Yes);
    ASSERT_TRUE(doc) << doc.error().message();
    std::vector<std::pair<const char*, std::size_t>> texts;
    collectTexts(*doc, texts);
    ASSERT_EQ(texts.size(), 7u);  // 4 keys, 2 strings and a number

    doc->wipe();
    for (const auto& [data, size] : texts) {
        EXPECT_EQ(std::string(data, size), std::string(size, '\0'));
    }
    // The shape stays: the same members and elements, now with zeroed texts.
    EXPECT_EQ(doc->objectValue().size(), 3u);
    EXPECT_EQ(doc->objectValue()[1].second.arrayValue().size(), 3u);
    EXPECT_TRUE(doc->objectValue()[1].second.arrayValue()[2].boolValue());
}

// ---- List ----------------------------------------------------------------------

TEST(ListType, KeepsAbsentApartFromEmpty) {
    json::List<int> list;
    EXPECT_TRUE(list.absent());
    EXPECT_TRUE(list.empty());
    list.push_back(1);
    list.emplace_back(2);
    EXPECT_FALSE(list.absent());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], 2);
    list.clear();
    EXPECT_FALSE(list.absent());
    EXPECT_TRUE(list.empty());
    list.reset();
    EXPECT_TRUE(list.absent());
    EXPECT_NE(json::List<int>{}, json::List<int>(std::vector<int>{}));

    json::List<int> viaEmplace;
    viaEmplace.emplace_back(5);
    EXPECT_FALSE(viaEmplace.absent());
}

}  // namespace
