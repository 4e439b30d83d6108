#pragma once
// A plain libcurl client for the simulator's tests: one exchange, certificate verification on.

#include <map>
#include <string>
#include <vector>

namespace gw::test {

struct HttpReply {
    int curlCode = 0;  // CURLcode; 0 when an answer arrived
    long status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& lowerName) const;
    std::vector<std::string> headerValues(const std::string& lowerName) const;
};

HttpReply fetch(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                const std::string& caFile, const std::string& body = "", long timeoutMs = 10000);

}  // namespace gw::test
