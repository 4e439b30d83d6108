#pragma once
// Shared steps of the Client operations (not part of the public interface).

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "json/codec.h"
#include "logger/logger.h"
#include "model/schema.h"
#include "vcd/client.h"
#include "vcd/endpoints.h"
#include "vcdapi/session.h"

namespace gw::vcd::detail {

// The logged-in session of the client, or an error naming the environment.
Result<vcdapi::Session*> session(Client& client);

// The CloudAPI URL of the endpoint with its ids filled in, on the client's session.
Result<vcdapi::Url> cloudApiUrl(Client& client, Resource resource, const std::vector<std::string>& ids = {});

// A filter query with one comparison value per %s, each escaped for the filter syntax.
vcdapi::Query filterQuery(std::string_view format, const std::vector<std::string>& values);

// Every item of the CloudAPI collection at the endpoint, in pages of the endpoint's size.
template <class R>
Result<std::vector<R>> getAllItems(Client& client, Resource resource, const std::vector<std::string>& ids = {},
                                   const vcdapi::Query& query = {},
                                   vcdapi::Paging paging = vcdapi::Paging::LinksThenTotal) {
    auto api = session(client);
    if (!api) return api.error();
    auto url = cloudApiUrl(client, resource, ids);
    if (!url) return url.error();
    return (*api)->getAllItems<R>(*url, query, paging, entryOf(resource).pageSize);
}

// One item at the CloudAPI endpoint.
template <class R>
Result<R> getItem(Client& client, Resource resource, const std::vector<std::string>& ids = {}) {
    auto api = session(client);
    if (!api) return api.error();
    auto url = cloudApiUrl(client, resource, ids);
    if (!url) return url.error();
    return (*api)->getItem<R>(*url);
}

// A create at the endpoint: the DEBUG line `before` with `name`, the request, the wait for
// its task, and after a successful wait the INFO line `after` with `name` (none when
// `after` is empty). Gives the new object's id as the finished task names its owner when
// that id is a URN beginning with `idPrefix` ("urn:vcloud:firewallGroup:"), else "" (a task
// may name another owner: a NAT rule's task names its edge gateway).
Result<std::string> createAndWait(Client& client, Resource resource, const std::vector<std::string>& ids,
                                  const std::string& body, std::string_view before, std::string_view after,
                                  const std::string& name, std::string_view idPrefix = {});

// A delete at the endpoint: the DEBUG line `before` with `id`, the request, the wait for its
// task, and after it the INFO line `after` with `id`.
Status deleteAndWait(Client& client, Resource resource, const std::vector<std::string>& ids, std::string_view before,
                     std::string_view after, const std::string& id);

}  // namespace gw::vcd::detail
