/*
 * Performs one HTTP exchange with libcurl and gathers the answer into an HttpReply. fetch sets up
 * an easy handle and passes the same reply to two callbacks: collectBody appends each body chunk,
 * and collectHeader splits each header line into a lower-cased name and a trimmed value kept in a
 * multimap. The status and curl result code are read after the transfer, and the handle and header
 * list are freed before returning. header and headerValues then look names up in lower case.
 */
#include "https_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace gw::test {

namespace {

size_t collectBody(char* data, size_t size, size_t count, void* out) {
    static_cast<HttpReply*>(out)->body.append(data, size * count);
    return size * count;
}

// Header lines without a colon are skipped, such as the status line "HTTP/1.1 200 OK" and the
// blank line that ends the headers. Names are lower-cased so lookups ignore case, leading spaces
// are cut from the value, and the trailing CR LF is dropped.
size_t collectHeader(char* data, size_t size, size_t count, void* out) {
    std::string line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        static_cast<HttpReply*>(out)->headers.emplace(name, value);
    }
    return size * count;
}

}  // namespace

// Gives an empty string when the name is absent, so a missing header and an empty one look the
// same.
std::string HttpReply::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

std::vector<std::string> HttpReply::headerValues(const std::string& lowerName) const {
    std::vector<std::string> out;
    auto [from, to] = headers.equal_range(lowerName);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
    return out;
}

HttpReply fetch(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                const std::string& caFile, const std::string& body, long timeoutMs) {
    HttpReply reply;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    // A body is attached for POST and PUT even when empty, and for any method with a body.
    // CURLOPT_CUSTOMREQUEST still sets the method that is sent.
    if (method == "POST" || method == "PUT" || !body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    reply.curlCode = curl_easy_perform(curl);
    // Reads 0 when no answer arrived, for example after a timeout or a dropped connection;
    // curlCode then tells why.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

}  // namespace gw::test
