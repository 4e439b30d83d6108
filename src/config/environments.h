#pragma once
// The built-in table of Cloud Director environments.

#include <array>
#include <cstdint>
#include <string_view>

namespace gw::config {

// The kind of an environment; it also chooses the API version of its sessions.
enum class Status : std::uint8_t {
    Active = 0,  // destination environments (NSX-T)
    Legacy = 1,  // source environments (NSX-V)
    Lab = 2,
};

struct EnvironmentEntry {
    std::string_view name;
    Status status;
};

inline constexpr std::array<EnvironmentEntry, 10> kEnvironmentTable{{
    {"de-1", Status::Legacy},
    {"de-2", Status::Legacy},
    {"de-3", Status::Legacy},
    {"de-4", Status::Legacy},
    {"de-5", Status::Active},
    {"de-6", Status::Active},
    {"de-9", Status::Active},
    {"de-11", Status::Active},
    {"de-42", Status::Legacy},
    {"de-43", Status::Active},
}};

}  // namespace gw::config
