#pragma once
// A text that must not leak: a password or a private key.
//
// The bytes are wiped when the value is destroyed or replaced. There is no
// stream operator and no implicit conversion to text, so a secret cannot end
// up in a log line or a message by accident; `reveal()` marks each place that
// really needs the bytes (an HMAC key, a bind request, a login header).

#include <string>
#include <string_view>

namespace gw {

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string value) : m_value(std::move(value)) {}
    Secret(const Secret& other) : m_value(other.m_value) {}
    Secret(Secret&& other) noexcept : m_value(std::move(other.m_value)) { other.wipe(); }
    Secret& operator=(const Secret& other) {
        if (this != &other) {
            wipe();
            m_value = other.m_value;
        }
        return *this;
    }
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            wipe();
            m_value = std::move(other.m_value);
            other.wipe();
        }
        return *this;
    }
    ~Secret() { wipe(); }

    bool empty() const { return m_value.empty(); }
    std::size_t size() const { return m_value.size(); }
    std::string_view reveal() const { return m_value; }
    bool operator==(const Secret& other) const;

private:
    void wipe() noexcept;
    std::string m_value;
};

// The value of the environment variable `name`, taken out of the environment: the
// variable's bytes in the process's environment block are overwritten (what
// /proc/PID/environ shows) and the variable is removed, so that no child process
// inherits it either. Empty when the variable is unset or empty.
Secret TakeEnvironmentSecret(const char* name);

}  // namespace gw
