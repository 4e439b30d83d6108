#include "https/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "common/format.h"
#include "common/wiping.h"

namespace gw::https {
namespace {

constexpr std::size_t kMaxHeaderBytes = std::size_t{1} << 20;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// RFC 9110 token characters (methods and header names).
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return std::all_of(s.begin(), s.end(), [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.find(c) != std::string_view::npos;
    });
}

bool isFieldValue(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The URL's parts that an error message may show: scheme, host, port and path.
struct Where {
    std::string text;
    bool https = false;
    bool valid = false;
};

Where describe(const std::string& url) {
    Where where;
    CURLU* u = curl_url();
    if (u == nullptr) return where;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        auto part = [&](CURLUPart which, unsigned flags = 0) {
            char* value = nullptr;
            std::string out;
            if (curl_url_get(u, which, &value, flags) == CURLUE_OK && value != nullptr) out = value;
            curl_free(value);
            return out;
        };
        const std::string scheme = part(CURLUPART_SCHEME);
        const std::string host = part(CURLUPART_HOST);
        const std::string port = part(CURLUPART_PORT);
        where.https = sameName(scheme, "https");
        where.valid = !host.empty();
        where.text = scheme + "://" + host + (port.empty() ? "" : ":" + port) + part(CURLUPART_PATH);
    }
    curl_url_cleanup(u);
    if (!where.valid) where.text = "<invalid URL>";
    return where;
}

std::string seconds(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return Sprintf("%d s", d.count() / 1000);
    return Sprintf("%d ms", d.count());
}

// What one exchange collects while libcurl runs. The body arrives in pieces; it grows in
// storage that is wiped whenever it is left behind, as an answer may carry a password or a
// token, and is copied once into the answer at the end.
struct Collector {
    Response response;
    WipingBuffer body;
    std::vector<Headers::Field> fields;
    std::size_t maxBody = 0;
    std::size_t headerBytes = 0;
    bool bodyTooLarge = false;
    bool headersTooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* c = static_cast<Collector*>(user);
    const std::size_t n = size * count;
    if (n > c->maxBody - c->body.size()) {
        c->bodyTooLarge = true;
        return 0;  // any other count than n aborts the transfer
    }
    c->body.insert(c->body.end(), data, data + n);
    return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* c = static_cast<Collector*>(user);
    const std::size_t n = size * count;
    c->headerBytes += n;
    if (c->headerBytes > kMaxHeaderBytes) {
        c->headersTooLarge = true;
        return 0;
    }
    const std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer begins (after a 100 Continue or a proxy's CONNECT answer).
        c->fields.clear();
        c->headerBytes = n;
        return n;
    }
    if (trim(line).empty()) return n;
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation of the previous field.
        if (!c->fields.empty()) {
            auto& value = c->fields.back().value;
            value += ' ';
            value += trim(line);
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    c->fields.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return n;
}

Errc kindOf(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return Errc::Timeout;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return Errc::Tls;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WEIRD_SERVER_REPLY:
            return Errc::Connection;
        case CURLE_FILESIZE_EXCEEDED:
            return Errc::ResponseTooLarge;
        default:
            return Errc::Generic;
    }
}

std::string_view whatFailed(Errc kind) {
    switch (kind) {
        case Errc::Tls:
            return "TLS failure";
        case Errc::Connection:
            return "connection failed";
        default:
            return "request failed";
    }
}

// Loopback never goes through a proxy; other hosts follow the usual
// environment variables (https_proxy, no_proxy).
std::string noProxyList() {
    std::string list = "localhost,127.0.0.0/8,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            list += ',';
            list += value;
            break;
        }
    }
    return list;
}

long clampMillis(std::chrono::milliseconds d) {
    return static_cast<long>(std::clamp<long long>(d.count(), 1, LONG_MAX));
}

Status checkRequest(const Request& request, const Where& where) {
    if (!where.valid) return Error(Sprintf("%s: invalid URL", request.method), Errc::Generic);
    if (!where.https) return Error(Sprintf("%s %s: only https URLs are allowed", request.method, where.text));
    if (!isToken(request.method)) return Error(Sprintf("invalid HTTP method for %s", where.text));
    for (const auto& field : request.headers.fields()) {
        if (!isToken(field.name) || !isFieldValue(field.value)) {
            return Error(Sprintf("%s %s: header %q cannot be sent", request.method, where.text,
                                 isToken(field.name) ? field.name : std::string("<invalid name>")));
        }
    }
    return {};
}

// Methods that only read.
bool readsOnly(const std::string& method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

bool sendsBody(const Request& request) {
    return !request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
}

// The request's header fields as libcurl takes them, freed with the list.
class HeaderList {
public:
    explicit HeaderList(const Request& request) {
        for (const auto& field : request.headers.fields()) {
            // "Name;" is how libcurl sends a field with an empty value.
            append(field.value.empty() ? field.name + ";" : field.name + ": " + field.value);
        }
        append("Expect:");
        if (sendsBody(request) && !request.headers.has("Content-Type")) append("Content-Type:");
    }
    ~HeaderList() { curl_slist_free_all(m_list); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    curl_slist* get() const { return m_list; }

private:
    void append(const std::string& line) {
        if (curl_slist* next = curl_slist_append(m_list, line.c_str())) m_list = next;
    }

    curl_slist* m_list = nullptr;
};

// Where the exchange may go and how long it may take: https alone, no redirect, no proxy
// for the hosts that must not use one, the peer's certificate and name checked, TLS 1.2 at
// least, and the time and size limits.
void setConnection(CURL* easy, const Options& options, std::chrono::milliseconds timeout, const std::string& noProxy) {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!options.caFile.empty()) {
        // The CA file is the only trust: libcurl would otherwise also search its built-in CA
        // directory (Debian's: /etc/ssl/certs), where every CA of the system store vouches
        // for any host. The system's native store (CURLOPT_SSL_OPTIONS) stays unused too.
        curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, clampMillis(timeout));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, clampMillis(timeout));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodyBytes));
}

// What is sent (URL, method, header fields, body) and where the answer and libcurl's own words
// on a failure go.
void setRequest(CURL* easy, const Request& request, const HeaderList& headers, Collector& collector, char* detail) {
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // libcurl sends a request once more on a new connection when a kept-open one closes
    // without an answer. A write the server may already have acted on would then be made
    // twice (two firewall groups, two NAT rules), and its failure would go unseen: writes
    // go out on a fresh connection, which libcurl never retries.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, readsOnly(request.method) ? 0L : 1L);
    if (request.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    if (sendsBody(request)) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &collector);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &collector);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
}

// The errors of an exchange that did not give a complete answer within its limits, in the
// words of its method and URL.
struct Failed {
    const Request& request;
    const Where& where;
    const Options& options;
    std::chrono::milliseconds timeout;

    std::optional<Error> error(const Collector& collector, CURLcode code, long status, const char* detail) const {
        if (collector.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
            return Error(Sprintf("%s %s: the answer body exceeds the limit of %d bytes", request.method, where.text,
                                 options.maxBodyBytes),
                         Errc::ResponseTooLarge, static_cast<int>(status));
        }
        if (collector.headersTooLarge) {
            return Error(Sprintf("%s %s: the answer's header block exceeds the limit of %d bytes", request.method,
                                 where.text, kMaxHeaderBytes),
                         Errc::ResponseTooLarge, static_cast<int>(status));
        }
        if (code == CURLE_OK) return std::nullopt;
        const std::string reason = detail[0] != '\0' ? std::string(trim(detail)) : curl_easy_strerror(code);
        const Errc kind = kindOf(code);
        if (kind == Errc::Timeout) {
            return Error(Sprintf("%s %s: no complete answer within %s (%s)", request.method, where.text,
                                 seconds(timeout), reason),
                         Errc::Timeout);
        }
        return Error(Sprintf("%s %s: %s: %s", request.method, where.text, whatFailed(kind), reason), kind);
    }
};

// The answer that the collector gathered, its body copied once out of the wiped storage.
Response answer(Collector& collector, long status) {
    collector.response.status = static_cast<int>(status);
    collector.response.body = std::string(collector.body.data(), collector.body.size());
    for (auto& field : collector.fields) collector.response.headers.add(std::move(field.name), std::move(field.value));
    return std::move(collector.response);
}

}  // namespace

// ---- Headers ----

void Headers::add(std::string name, std::string value) { m_fields.push_back({std::move(name), std::move(value)}); }

void Headers::set(std::string name, std::string value) {
    remove(name);
    add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(m_fields, [&](const Field& f) { return sameName(f.name, name); });
}

bool Headers::has(std::string_view name) const {
    return std::any_of(m_fields.begin(), m_fields.end(), [&](const Field& f) { return sameName(f.name, name); });
}

std::optional<std::string> Headers::first(std::string_view name) const {
    for (const auto& f : m_fields) {
        if (sameName(f.name, name)) return f.value;
    }
    return std::nullopt;
}

std::vector<std::string> Headers::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& f : m_fields) {
        if (sameName(f.name, name)) out.push_back(f.value);
    }
    return out;
}

// ---- Client ----

struct Client::Handle {
    CURL* easy = nullptr;
    Handle() : easy(curl_easy_init()) {}
    ~Handle() {
        if (easy != nullptr) curl_easy_cleanup(easy);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

Client::Client(Options options) : m_options(std::move(options)) {
    initialiseCurl();
    m_handle = std::make_unique<Handle>();
}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Result<Response> Client::exchange(const Request& request) {
    const Where where = describe(request.url);
    if (auto ok = checkRequest(request, where); !ok) return ok.error();
    if (!m_handle || m_handle->easy == nullptr) return Error("cannot create an HTTPS client handle");
    CURL* easy = m_handle->easy;
    // A reset keeps the open connections and the TLS session cache.
    curl_easy_reset(easy);

    const auto timeout = request.timeout.value_or(m_options.timeout);
    Collector collector;
    collector.maxBody = m_options.maxBodyBytes;
    char detail[CURL_ERROR_SIZE] = {0};
    const std::string noProxy = noProxyList();
    const HeaderList headers(request);
    setConnection(easy, m_options, timeout, noProxy);
    setRequest(easy, request, headers, collector, detail);

    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Nothing of this exchange may outlive it inside the handle.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

    const Failed failed{request, where, m_options, timeout};
    if (auto error = failed.error(collector, code, status, detail)) return std::move(*error);
    return answer(collector, status);
}

Result<Response> Exchange(const Request& request, const Options& options) {
    Client client(options);
    return client.exchange(request);
}

}  // namespace gw::https
