#pragma once
// Errors and results shared by every component.
//
// An operation returns its result or an error, never both. Callers branch on
// the error's kind (`Errc`), never on its text; the text is what users and
// logs see and stays exactly as the component made it.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace gw {

// Kinds of error that some caller needs to tell apart, by the area that reports them.
// Everything else is Generic. A sentinel error (a named error value such as
// ErrPortProfileNotFound) has a kind of its own, so that it is recognised by kind.
enum class Errc {
    Generic,

    // Settings: a setting missing, malformed or refused, a key file not fit for use.
    Settings,

    // Transport (HTTPS and LDAPS): the connection or the exchange failed.
    Timeout,           // a time limit ran out
    Tls,               // handshake, certificate or host name refused
    Connection,        // name not resolved, connection refused or dropped
    ResponseTooLarge,  // an answer larger than its bound

    // Answers of a service: refused, unreadable, or paged wrongly.
    HttpStatus,  // a status outside 200-299; the error carries it
    Decode,      // a body that is not the JSON expected
    Paging,      // a page that cannot be joined, a broken or endless chain of pages

    // Directory: the login check.
    InvalidCredentials,  // a bind refused for wrong credentials (LDAP result 49)
    PermissionDenied,    // ad::ErrPermissionDenied
    NotPartOfGroup,      // ad::ErrNotPartOfGroup

    // Conversion and runs: something a rule refers to is missing on the destination.
    PortProfileNotFound,    // ErrPortProfileNotFound
    FirewallGroupNotFound,  // no firewall group of that name
    NetworkNotFound,        // no network of that name
    IPNotPartOfDestSubnet,  // ErrIPNotPartOfDestSubnet
};

class Error {
public:
    Error() = default;
    explicit Error(std::string message, Errc code = Errc::Generic, int status = 0)
        : m_message(std::move(message)), m_code(code), m_status(status) {}

    const std::string& message() const { return m_message; }
    Errc code() const { return m_code; }
    // HTTP status of the answer that caused the error, 0 when there was none.
    int status() const { return m_status; }

private:
    std::string m_message;
    Errc m_code = Errc::Generic;
    int m_status = 0;
};

// The result of an operation: a value or an error.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(m_v);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(m_v);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(m_v));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const {
        assert(!ok());
        return std::get<1>(m_v);
    }

private:
    std::variant<T, Error> m_v;
};

// An operation that returns only an error or none.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}  // NOLINT

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        assert(m_failed);
        return m_error;
    }

private:
    Error m_error;
    bool m_failed = false;
};

using Status = Result<void>;

}  // namespace gw
