// Feeds arbitrary bytes to every record decoder. Whatever decodes is written back,
// and what is written must read back and write the same text again. A record that
// keeps what it received writes back the very document it was read from.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "model/schema.h"
#include "vcd/edgegateway_ips.h"

namespace json = gw::json;
namespace model = gw::model;

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

template <class T>
void check(const json::Json& doc) {
    auto first = json::decodeValue<T>(doc);
    if (!first) {
        if (first.error().code() != gw::Errc::Decode) fail("decode error of a wrong kind", first.error().message());
        return;
    }
    // Writing may drop what the omission rules leave out (an empty list read as []
    // comes back absent), so the record itself may change on the first trip; the
    // text it writes must not.
    const std::string text = json::encode(*first);
    if constexpr (requires(T & r) { r.Received; }) {
        if (doc.isObject() && text != doc.dump()) fail("a record read was not written back as received", text);
    }
    auto second = json::decode<T>(text);
    if (!second) fail("written text does not read back", second.error().message() + " in " + text);
    if (json::encode(*second) != text) fail("written text changed on a round trip", text);

    if constexpr (std::is_same_v<T, model::EdgeGateway>) {
        (void)gw::vcd::GetEdgeGWPublicIPs(*first, 1000);
    }
}

template <class... T>
void checkAll(const json::Json& doc) {
    (check<T>(doc), ...);
    (check<json::List<T>>(doc), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = json::Json::parse(text);
    if (!doc) {
        if (doc.error().code() != gw::Errc::Decode) fail("parse error of a wrong kind", doc.error().message());
        return 0;
    }
    const std::string dumped = doc->dump();
    auto again = json::Json::parse(dumped);
    if (!again || !(*again == *doc)) fail("JSON value changed on a round trip", dumped);

    checkAll<model::NameID, model::IPRange, model::Subnet, model::EdgeGateway, model::ExternalNetwork,
             model::FirewallGroup, model::FirewallRules, model::Rule, model::ApplicationPortProfile,
             model::NetworkGroup, model::NSXTEdgeNatRule, model::EdgeNatRules, model::Firewall, model::FirewallRule,
             model::NSXVNATConfig, model::NatRulesDtos, model::IPSet>(*doc);
    return 0;
}
