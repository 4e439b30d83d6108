// The parts of the record codec that no Cloud Director record shows: vectors,
// secrets, the wording of errors, the List type, documents whose strings are
// kept without copies and wiped, and records that keep what they received, with
// members of every kind.

#include "json/codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/secret.h"

namespace json = gw::json;

namespace fixture {

// A record with no Received member, so decoding drops keys its table does not list, such as "more"
// in the Vector test, and encoding always writes its built form; "name" carries kYes and is left
// out when empty, giving {"id":0}.
struct Ref {
    std::int64_t ID = 0;
    std::string Name;

    friend bool operator==(const Ref&, const Ref&) = default;
};

// Holds one member of each shape the Vector test reads back: an optional record, vectors of
// integers and of records, an address and a flag, none of which keeps what it received.
struct Group {
    std::optional<Ref> Owner;
    std::vector<std::int64_t> Parents;
    std::vector<Ref> Refs;
    // Marked kYes in the table, so an empty address is left out of every expected text of the
    // Vector test.
    gw::net::IP Address;
    // Not marked kYes, so it is written as false even when it was never received.
    bool Enabled = false;
};

// The record every Wording case decodes; its nesting through "group" gives the dotted and indexed
// paths that the error messages name.
struct Login {
    std::string User;
    // Decoded from a JSON string only; the Wording cases check that kQuiet messages never repeat
    // the text given for it.
    gw::Secret Password;
    fixture::Group Group;
};

// Records that keep what they received.
struct Span {
    gw::net::IP Start;
    gw::net::IP End;
    // Keeps the document this record was decoded from, so members the table does not list are
    // written back where they were; it has no schema entry, and
    // ForgettingItGivesTheFormOfABuiltRecordAndEqualityIgnoresIt shows it does not make two
    // records unequal.
    gw::json::Received Received;

    friend bool operator==(const Span&, const Span&) = default;
};

// Gathers a member of every kind the codec writes, so the Received tests can check each kind as
// received, changed, null and built.
struct Pool {
    std::string Name;
    std::string Note;
    std::int64_t Size = 0;
    bool Enabled = false;
    // Without kYes: an absent list is written as null and a present empty one as [].
    gw::json::List<Span> Spans;
    std::optional<Span> Spare;
    Span Main;
    // With kYes: left out of a built record when empty, even after markPresent.
    gw::json::List<std::string> Tags;
    // Holds any JSON value; a received one is written back with its digits, and one set by the
    // program is written as set.
    gw::json::Opaque Extra;
    Ref Owner;  // a record that keeps nothing, inside one that does
    // The pool's own received document; each Span inside it keeps its own.
    gw::json::Received Received;

    friend bool operator==(const Pool&, const Pool&) = default;
};

}  // namespace fixture

namespace gw::json {

// clang-format off
GW_JSON_SCHEMA(::fixture, Ref,
               Member{"id", &Ref::ID},
               Member{"name", &Ref::Name, kYes});

// Member order here is the order encode uses for a built record: "owner" comes first and "enabled"
// last in every expected text of the Vector test, whatever the input order.
GW_JSON_SCHEMA(::fixture, Group,
               Member{"owner", &Group::Owner},
               Member{"parents", &Group::Parents},
               Member{"refs", &Group::Refs},
               Member{"address", &Group::Address, kYes},
               Member{"enabled", &Group::Enabled});

// Its keys are distinct, which the first static_assert below checks at compile time.
GW_JSON_SCHEMA(::fixture, Login,
               Member{"user", &Login::User},
               Member{"password", &Login::Password},
               Member{"group", &Login::Group});

// Both addresses are kYes, so a built Span with no addresses is written as {}.
GW_JSON_SCHEMA(::fixture, Span,
               Member{"start", &Span::Start, kYes},
               Member{"end", &Span::End, kYes});

// "name", "spans" and "main" lack kYes and appear in every built form below even when empty;
// "note", "size", "enabled", "tags" and "extra", marked kYes, are left out there when empty.
GW_JSON_SCHEMA(::fixture, Pool,
               Member{"name", &Pool::Name},
               Member{"note", &Pool::Note, kYes},
               Member{"size", &Pool::Size, kYes},
               Member{"enabled", &Pool::Enabled, kYes},
               Member{"spans", &Pool::Spans},
               Member{"spare", &Pool::Spare, kYes},
               Member{"main", &Pool::Main},
               Member{"tags", &Pool::Tags, kYes},
               Member{"extra", &Pool::Extra, kYes},
               Member{"owner", &Pool::Owner, kYes});
// clang-format on

}  // namespace gw::json

namespace {

using fixture::Group;
using fixture::Login;
using fixture::Pool;
using fixture::Ref;
using fixture::Span;

// uniqueKeys runs at compile time over a table's member tuple, so a table with a repeated key
// fails the build where it is asserted.
static_assert(json::uniqueKeys(json::Schema<Login>::members));
// The repeated "id" here points at a different field from the first, so the check compares keys,
// not member pointers.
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
    // Each case pairs a Group document with its re-encoding: null or absent vectors become [], a
    // null integer element becomes 0, a null record element becomes {"id":0}, unknown keys are
    // dropped, and of the two "parents" keys the last one wins.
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
    // Group keeps nothing it received, so each output is the built form in schema order.
    for (const auto& c : cases) {
        auto group = json::decode<Group>(c.input);
        ASSERT_TRUE(group) << c.input << ": " << group.error().message();
        EXPECT_EQ(json::encode(*group), c.written) << c.input;
    }
    // Vectors decode at the top level too, with no record around them.
    auto top = json::decode<std::vector<Ref>>(R"([{"id":1},{"id":2,"name":"b"}])");
    ASSERT_TRUE(top) << top.error().message();
    ASSERT_EQ(top->size(), 2u);
    EXPECT_EQ((*top)[1].Name, "b");
    EXPECT_EQ(json::encode(*top), R"([{"id":1},{"id":2,"name":"b"}])");
    // An empty vector is written as [] rather than null.
    EXPECT_EQ(json::encode(std::vector<Ref>{}), "[]");
    // A top-level null reads as an empty vector, not as an error.
    auto null = json::decode<std::vector<Ref>>("null");
    ASSERT_TRUE(null);
    EXPECT_TRUE(null->empty());
}

// ---- Secrets -----------------------------------------------------------------------

TEST(SecretMember, TakesTheTextAndNullLeavesItEmpty) {
    // Both wipe modes must give the same record: the Secret and the plain strings hold their text
    // whether or not the parsed document is wiped.
    for (const json::Wipe wipe : {json::Wipe::No, json::Wipe::Yes}) {
        auto login = json::decode<Login>(R"({"password":"s3cr3t \u00e9","user":"svc","group":{"parents":[1]}})",
                                         json::kWording, wipe);
        ASSERT_TRUE(login) << login.error().message();
        EXPECT_EQ(login->Password.reveal(), "s3cr3t \xc3\xa9");
        EXPECT_EQ(login->User, "svc");
        EXPECT_EQ(login->Group.Parents, std::vector<std::int64_t>{1});

        // null is accepted for a Secret and leaves it empty.
        auto none = json::decode<Login>(R"({"password":null})", json::kWording, wipe);
        ASSERT_TRUE(none) << none.error().message();
        EXPECT_TRUE(none->Password.empty());
    }
}

// ---- Wording of errors ---------------------------------------------------------------

TEST(Wording, EachUserKeepsItsTextsAndTheQuietOneQuotesNothing) {
    // Every input fails to decode as a Login. The quiet column shows what quotesText false
    // removes: "got 2.5" becomes "got number", the address message drops the received text, and
    // parse errors give a byte offset only; for 9223372036854775808, one past the int64 maximum,
    // the own wording says out of range while kQuiet gives the plain type mismatch.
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
    // Each case runs in both wipe modes against both wordings, and every failure carries
    // Errc::Decode.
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
            // "hunter2" appears in the inputs as a string, an array element, an unquoted literal
            // and an address; none of it may reach a quiet message.
            EXPECT_EQ(quiet.error().message().find("hunter2"), std::string::npos);
        }
    }
}

TEST(Wording, TooDeepNestingNamesThePathInEither) {
    // The outer object is depth 1 and "group" depth 2, so bracket k sits at depth 2 + k with path
    // group.refs and k − 1 "[0]"; with a limit of 512 the 511th bracket fails first, giving 510
    // "[0]", that is kMaxDepth − 2, before the unclosed end of input is reached.
    const std::string text = R"({"group":{"refs":)" + std::string(json::kMaxDepth, '[');
    auto own = json::decode<Login>(text);
    ASSERT_FALSE(own);
    auto quiet = json::decode<Login>(text, kQuiet);
    ASSERT_FALSE(quiet);
    std::string brackets;
    for (std::size_t i = 0; i < json::kMaxDepth - 2; ++i) brackets += "[0]";
    // The depth message is not quieted: both wordings name the full path and the limit.
    EXPECT_EQ(own.error().message(),
              "JSON decoding failed at group.refs" + brackets + ": nesting deeper than 512 levels");
    EXPECT_EQ(quiet.error().message(), "bad answer: group.refs" + brackets + ": nesting deeper than 512 levels");
}

// ---- Documents whose strings are wiped ---------------------------------------------------

// The bytes of every string, key and number of a parsed document, by where they are kept.
void collectTexts(const json::Json& j, std::vector<std::pair<const char*, std::size_t>>& out) {
    // Each node is tried as a string and a number and walked as an array and an object; accessors
    // of another kind give empty values, so one call covers every kind, and true and null add
    // nothing.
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
    // Elements "0" to "39", with a comma before all but the first.
    for (int i = 0; i < 40; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    text += "]}";
    auto doc = json::Json::parse(text, json::kWording, json::Wipe::Yes);
    ASSERT_TRUE(doc) << doc.error().message();
    // Addresses of the bytes as parsed, compared after the document and its members have moved.
    const char* password = doc->find("password")->stringValue().data();
    const char* last = doc->find("list")->arrayValue().back().stringValue().data();

    json::Json moved = std::move(*doc);
    moved.objectValue().emplace_back("more", json::Json::fromString("x"));  // the members move once more
    ASSERT_EQ(moved.find("password")->stringValue(), "pw1");
    // Equal pointers show the string bytes were not copied by the move or by the regrowth of the
    // member list, so wipe reaches the bytes the parse wrote.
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

    // wipe writes zeros over the same bytes the recorded pointers name, which the loop reads back
    // through them.
    doc->wipe();
    for (const auto& [data, size] : texts) {
        EXPECT_EQ(std::string(data, size), std::string(size, '\0'));
    }
    // The shape stays: the same members and elements, now with zeroed texts.
    EXPECT_EQ(doc->objectValue().size(), 3u);
    // Member 1 is "nested"; its true element stays true, since only texts are zeroed.
    EXPECT_EQ(doc->objectValue()[1].second.arrayValue().size(), 3u);
    EXPECT_TRUE(doc->objectValue()[1].second.arrayValue()[2].boolValue());
}

// ---- List ----------------------------------------------------------------------

TEST(ListType, KeepsAbsentApartFromEmpty) {
    // A default List is absent and empty at once; absent is what Pool writes as null for a list
    // without kYes.
    json::List<int> list;
    EXPECT_TRUE(list.absent());
    EXPECT_TRUE(list.empty());
    list.push_back(1);
    list.emplace_back(2);
    EXPECT_FALSE(list.absent());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], 2);
    // clear empties the list but keeps it present.
    list.clear();
    EXPECT_FALSE(list.absent());
    EXPECT_TRUE(list.empty());
    // reset makes the list absent again.
    list.reset();
    EXPECT_TRUE(list.absent());
    // Equality tells an absent list from a present empty one.
    EXPECT_NE(json::List<int>{}, json::List<int>(std::vector<int>{}));

    // emplace_back on a fresh list marks it present just as push_back does.
    json::List<int> viaEmplace;
    viaEmplace.emplace_back(5);
    EXPECT_FALSE(viaEmplace.absent());
}

// ---- Records that keep what they received ----------------------------------------

gw::net::IP ip(const char* text) { return *gw::net::IP::parse(text); }

// `text` as the codec writes any JSON value: the same members and texts, compact.
std::string compact(const std::string& text) {
    // On failure the message text is returned, so a document that does not parse shows up in the
    // failed comparison.
    auto parsed = json::Json::parse(text);
    return parsed ? parsed->dump() : "parse error: " + parsed.error().message();
}

TEST(Received, ARecordReadAndWrittenBackGivesWhatItReceived) {
    const char* cases[] = {
        // Members the table does not list, at every depth, among listed ones in any order.
        R"({"x-first":{"deep":[1,{"x":null}]},"spans":[{"end":"10.0.0.9","x-label":"a","start":"10.0.0.1"}],)"
        R"("name":"p","main":{"x-main":true},"x-last":[]})",
        // null for a member of every kind.
        R"({"name":null,"note":null,"size":null,"enabled":null,"spans":null,"spare":null,"main":null,)"
        R"("tags":null,"extra":null,"owner":null})",
        // Empty values that the table leaves out of a record the program builds.
        R"({"note":"","size":0,"enabled":false,"tags":[],"spans":[],"main":{},"spare":{}})",
        // Numbers keep their digits.
        R"({"size":12,"x-ratio":1.50,"x-big":123456789012345678901234567890,"x-exp":1E+2,"extra":[-0.0,1e5]})",
        // Addresses keep their spelling; empty and null ones stay apart.
        R"({"spans":[{"start":"2001:0DB8::0001","end":"::FFFF:192.0.2.1"},{"start":"","end":null}],)"
        R"("main":{"start":"10.0.0.1","end":"2001:db8::1"}})",
        // A repeated key: both copies, the first as it was received.
        R"({"name":"a","x":1,"name":"b","x":2,"main":{"start":"10.0.0.1","start":"10.0.0.2"}})",
        // null elements of lists.
        R"({"spans":[null,{}],"tags":["a",null,""]})",
        // A record that keeps nothing itself is written as received while it is unchanged.
        R"({"owner":{"name":"o","x-owner":7,"id":3},"x":{"owner":1}})",
        R"({})",
        "{\"name\":\"caf\\u00e9 \\\"q\\\" \\/ \\u0001\",\"x\\u0041\":\"\\ud83d\\ude00\"}",
    };
    for (const char* text : cases) {
        auto pool = json::decode<Pool>(text);
        ASSERT_TRUE(pool) << text << ": " << pool.error().message();
        EXPECT_EQ(json::encode(*pool), compact(text)) << text;
        // A copy sends the same.
        const Pool copy = *pool;
        EXPECT_EQ(json::encode(copy), compact(text)) << text;
    }
    // Each record of a top-level List keeps its own received members.
    const std::string list = R"([{"name":"a","x":1},{"x":[2],"spans":[]}])";
    auto pools = json::decode<json::List<Pool>>(list);
    ASSERT_TRUE(pools) << pools.error().message();
    EXPECT_EQ(json::encode(*pools), compact(list));
}

// A copy of a record holds the very memory of the original, not a copy of it, and each
// holder writes it back whichever of them goes first.
TEST(Received, CopiesShareWhatWasReceivedAndOutliveTheOriginal) {
    const char* text = R"({"x-a":{"deep":[1,2]},"name":"p","spans":[{"x-s":1,"start":"10.0.0.1"}],"x-b":null})";
    // The decode result is wrapped in an optional so that reset can destroy the original while
    // copies live on.
    auto original = std::make_optional(json::decode<Pool>(text));
    ASSERT_TRUE(*original) << (*original).error().message();
    const Pool& read = **original;
    ASSERT_FALSE(read.Received.empty());

    Pool copy = read;
    Pool assigned;
    assigned = copy;
    Pool moved = std::move(copy);
    for (const Pool* holder : {&assigned, &moved}) {
        // Assignment and move keep pointing at the same received memory, for the pool and for each
        // Span inside it.
        EXPECT_EQ(holder->Received.memory(), read.Received.memory());
        EXPECT_EQ(holder->Spans[0].Received.memory(), read.Spans[0].Received.memory());
    }

    // With the original gone, the copies still hold the received document.
    original.reset();
    EXPECT_EQ(json::encode(assigned), compact(text));
    const Pool& same = assigned;
    // Self-assignment must not drop what was received.
    assigned = same;
    EXPECT_EQ(json::encode(assigned), compact(text));
    // Clearing one holder's Received leaves the memory to the other, which still writes the
    // received text.
    assigned.Received.clear();
    EXPECT_EQ(json::encode(moved), compact(text));
    moved = Pool{};
    // With its top-level Received cleared, assigned writes its own members in built form and "x-a"
    // and "x-b" are gone, while the Span still keeps "x-s" and its received order; replacing moved
    // does not touch it.
    EXPECT_EQ(json::encode(assigned),
              R"({"name":"p","spans":[{"x-s":1,"start":"10.0.0.1"}],"main":{},"owner":{"id":0}})");
}

// One named change to a decoded Pool and the text expected after it.
struct ChangeCase {
    // Becomes the suffix of the test name through the lambda given to INSTANTIATE_TEST_SUITE_P.
    const char* name;
    const char* received;
    std::function<void(Pool&)> change;
    const char* written;
};

class ReceivedAndChanged : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ReceivedAndChanged, WritesTheChangeInPlaceAndTheRestAsReceived) {
    const auto& c = GetParam();
    auto pool = json::decode<Pool>(c.received);
    ASSERT_TRUE(pool) << pool.error().message();
    // The change runs between decode and encode, so the output shows how received and changed
    // members mix.
    c.change(*pool);
    EXPECT_EQ(json::encode(*pool), c.written);
}

const ChangeCase kChangeCases[] = {
    {"ChangedTextStaysInPlace", R"({"x-a":1,"name":"p","x-b":2})", [](Pool& p) { p.Name = "q"; },
     R"({"x-a":1,"name":"q","x-b":2})"},
    {"UnchangedNullStaysNull", R"({"note":null,"name":null,"size":null})", [](Pool& p) { p.Note = "n"; },
     R"({"note":"n","name":null,"size":null})"},
    {"ChangedAddressIsSpeltAsWritten", R"({"main":{"start":"2001:DB8::1","end":"2001:DB8::9"}})",
     [](Pool& p) { p.Main.End = ip("2001:db8::a"); }, R"({"main":{"start":"2001:DB8::1","end":"2001:db8::a"}})"},
    {"ReceivedMemberEmptiedIsStillWritten", R"({"note":"x","size":3,"enabled":true})",
     [](Pool& p) {
         // These members were received, so they are written even when emptied, though kYes would
         // leave them out of a built record.
         p.Note.clear();
         p.Size = 0;
         p.Enabled = false;
     },
     R"({"note":"","size":0,"enabled":false})"},
    {"MembersNotReceivedFollowWhereSet", R"({"x":1})",
     [](Pool& p) {
         // Members not received are written after the received ones, in schema order: "enabled",
         // then "spans", then "main", all following "x".
         p.Enabled = true;
         p.Tags.markPresent();   // left out when empty
         p.Spans.markPresent();  // always written
         // An empty text set on a member not received is left out, as kYes asks.
         p.Note = "";
         // Setting one member of a record not received makes the record appear with just that
         // member.
         p.Main.Start = ip("10.0.0.1");
     },
     R"({"x":1,"enabled":true,"spans":[],"main":{"start":"10.0.0.1"}})"},
    {"AppendedElementIsWrittenAsBuilt", R"({"spans":[{"x-s":1,"end":"10.0.0.2","start":"10.0.0.1"}]})",
     [](Pool& p) {
         // A new element has nothing received, so it is written as built, start before end, while
         // the first element keeps its received order.
         p.Spans.push_back(Span{ip("10.0.0.5"), ip("10.0.0.5"), {}});
     },
     R"({"spans":[{"x-s":1,"end":"10.0.0.2","start":"10.0.0.1"},{"start":"10.0.0.5","end":"10.0.0.5"}]})"},
    {"ChangedElementKeepsItsOtherMembers", R"({"spans":[{"x-s":1,"end":"10.0.0.2","start":"10.0.0.1"},{}]})",
     [](Pool& p) { p.Spans[0].End = ip("10.0.0.3"); },
     R"({"spans":[{"x-s":1,"end":"10.0.0.3","start":"10.0.0.1"},{}]})"},
    {"ReplacedRecordIsWrittenAsBuilt", R"({"main":{"x-m":1,"start":"10.0.0.1"},"x":2})",
     [](Pool& p) {
         // The new Span brings an empty Received, so "x-m" goes and the record is written as
         // built.
         p.Main = Span{ip("10.0.0.2"), {}, {}};
     },
     R"({"main":{"start":"10.0.0.2"},"x":2})"},
    {"RemovedOptionalIsNull", R"({"spare":{"start":"10.0.0.1"}})", [](Pool& p) { p.Spare.reset(); },
     R"({"spare":null})"},
    {"RemovedListIsNull", R"({"tags":["a"]})", [](Pool& p) { p.Tags.reset(); }, R"({"tags":null})"},
    {"NullListAppendedTo", R"({"spans":null,"tags":null})",
     [](Pool& p) {
         // A list received as null and then filled is written in full; "tags", untouched, stays
         // null.
         p.Spans.push_back(Span{ip("10.0.0.1"), ip("10.0.0.2"), {}});
     },
     R"({"spans":[{"start":"10.0.0.1","end":"10.0.0.2"}],"tags":null})"},
    {"NullRecordGivenAMember", R"({"main":null,"spare":null})", [](Pool& p) { p.Main.Start = ip("10.0.0.1"); },
     R"({"main":{"start":"10.0.0.1"},"spare":null})"},
    {"RepeatedKeyChangedInItsLastCopy", R"({"name":"a","size":1,"name":"b"})", [](Pool& p) { p.Name = "c"; },
     R"({"name":"a","size":1,"name":"c"})"},
    {"ChangedRecordThatKeepsNothingIsWrittenAsBuilt", R"({"owner":{"id":1,"x":2}})", [](Pool& p) { p.Owner.ID = 5; },
     R"({"owner":{"id":5}})"},
    {"ChangedOpaqueIsWrittenAsSet", R"({"extra":{"a":1.50},"x":1.50})",
     [](Pool& p) { p.Extra = json::Opaque(json::Json::fromInt(7)); }, R"({"extra":7,"x":1.50})"},
};

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Pool, ReceivedAndChanged, ::testing::ValuesIn(kChangeCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Received, ForgettingItGivesTheFormOfABuiltRecordAndEqualityIgnoresIt) {
    // The received text holds unknown members at every depth, an upper-case address, a null name
    // and an empty tags list.
    const char* text = R"({"x":1,"tags":[],"name":null,"spans":[{"x-s":2,"start":"2001:DB8::1"}],"spare":{"x":3},)"
                       R"("main":{"end":"10.0.0.9","x":4}})";
    auto pool = json::decode<Pool>(text);
    ASSERT_TRUE(pool) << pool.error().message();

    // Built to hold the same values: the null name is the empty default, tags present and empty,
    // spare engaged with no addresses.
    Pool built;
    built.Tags.markPresent();
    built.Spans.push_back(Span{ip("2001:db8::1"), {}, {}});
    built.Spare.emplace();
    built.Main.End = ip("10.0.0.9");
    // Equal despite the unknown members the decoded pool received.
    EXPECT_EQ(*pool, built);

    // forgetReceived drops the received documents at every depth, so the address is spelt
    // "2001:db8::1" as the program writes it and the empty tags list is left out.
    json::forgetReceived(*pool);
    const std::string asBuilt =
        R"({"name":"","spans":[{"start":"2001:db8::1"}],"spare":{},"main":{"end":"10.0.0.9"},"owner":{"id":0}})";
    EXPECT_EQ(json::encode(*pool), asBuilt);
    EXPECT_EQ(json::encode(built), asBuilt);
}

TEST(Received, ADocumentThatIsWipedLeavesNothingBehindInTheRecord) {
    auto pool = json::decode<Pool>(R"({"name":"p","x-token":"hunter2","main":{"x-key":"hunter2"}})", json::kWording,
                                   json::Wipe::Yes);
    ASSERT_TRUE(pool) << pool.error().message();
    // With Wipe::Yes the records keep nothing received, so the unknown members holding "hunter2"
    // are not written back, and the absent "spans" is written as null.
    EXPECT_TRUE(pool->Received.empty());
    EXPECT_TRUE(pool->Main.Received.empty());
    EXPECT_EQ(json::encode(*pool), R"({"name":"p","spans":null,"main":{},"owner":{"id":0}})");
}

}  // namespace
