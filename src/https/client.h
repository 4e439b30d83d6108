#pragma once
// The HTTPS transport every outside call of Gatewright goes through.
//
// One exchange is one request (method, URL, headers, body) and its answer
// (status, headers, body), or a `gw::Error`. The transport:
//
//  - speaks HTTPS only; the peer's certificate and host name are always
//    verified, against the system's trusted roots or against the CA file the
//    caller names (then only against that file: neither the system's CA
//    directory nor its bundle is consulted). There is no way to turn
//    verification off.
//  - bounds every exchange by one total time limit: connection, TLS
//    handshake, sending the request, waiting for and reading the whole answer.
//  - bounds the answer body (64 MiB unless the caller asks for less or more)
//    and the answer's header block.
//  - follows no redirects and keeps no cookies; a 3xx answer is returned as is.
//  - logs nothing, so no header value (Authorization, tokens, signatures) and
//    no body (passwords) can reach the log through it.
//  - collects the answer body in storage that is wiped when it grows and when
//    the exchange ends; the one copy left is `Response::body`, which callers
//    that receive secrets wipe themselves.
//
// A `Client` owns one libcurl handle and keeps its connection open between
// exchanges to the same host, so a caller that makes many sequential requests
// to one server pays for the TLS handshake once. A `Client` serves one
// exchange at a time: use one per thread. `Exchange` is the one-shot form.
//
// Errors carry a kind and name the method, the server (scheme, host, port and
// path, never the query or any user information) and the reason:
//
//   Errc::Timeout          the time limit ran out (connection or answer)
//   Errc::Tls              handshake failed, certificate or host name refused,
//                          CA file unreadable
//   Errc::Connection       name not resolved, connection refused or dropped,
//                          empty answer
//   Errc::ResponseTooLarge the answer body (or header block) exceeds its bound
//   Errc::Generic          a malformed URL, a scheme other than https, a
//                          header that cannot be sent, anything else
//
// An HTTP error status is not an error of the transport: the answer is
// returned and the caller decides what a status means.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace gw::https {

// Header fields in the order they were added or received. Names compare
// without regard to letter case; a name may occur several times.
class Headers {
public:
    struct Field {
        std::string name;
        std::string value;
    };

    // Appends one field, keeping earlier fields of the same name.
    void add(std::string name, std::string value);
    // Removes every field of that name, then appends this one.
    void set(std::string name, std::string value);
    void remove(std::string_view name);

    bool has(std::string_view name) const;
    // The first value of that name, if any.
    std::optional<std::string> first(std::string_view name) const;
    // Every value of that name, in order.
    std::vector<std::string> values(std::string_view name) const;

    const std::vector<Field>& fields() const { return m_fields; }
    bool empty() const { return m_fields.empty(); }

private:
    std::vector<Field> m_fields;
};

struct Request {
    std::string method = "GET";  // any token: GET, POST, PUT, DELETE, ...
    std::string url;             // absolute https:// URL
    Headers headers;             // sent as given; no Content-Type is added
    std::string body;            // sent when not empty, and always (maybe empty) for POST, PUT and PATCH
    // The limit of this exchange; unset: the client's.
    std::optional<std::chrono::milliseconds> timeout;
};

struct Response {
    int status = 0;
    Headers headers;  // of the final answer only (not of a 100 Continue)
    std::string body;
};

struct Options {
    // CA certificates (PEM) to verify the server with, and the only ones trusted; empty:
    // the system's trusted roots.
    std::string caFile;
    // Total time limit of one exchange.
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // Largest answer body accepted, in bytes.
    std::size_t maxBodyBytes = std::size_t{64} << 20;
};

class Client {
public:
    explicit Client(Options options = {});
    ~Client();
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // One exchange. Returns the answer, whatever its status, or the error that
    // kept the exchange from completing.
    Result<Response> exchange(const Request& request);

    const Options& options() const { return m_options; }

private:
    struct Handle;
    Options m_options;
    std::unique_ptr<Handle> m_handle;
};

// One exchange on a fresh connection.
Result<Response> Exchange(const Request& request, const Options& options = {});

}  // namespace gw::https
