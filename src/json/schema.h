#pragma once
// The wire form of a record: one member table per record, in the order in which
// the members are written, with the JSON key and whether the member is left out
// when empty. The generic reader and writer in codec.h walk these tables; a record
// needs only its struct and its table.
//
// A table is given inside namespace gw::json with GW_JSON_SCHEMA, naming the
// record's namespace and the record:
//
//   namespace gw::json {
//   GW_JSON_SCHEMA(::gw::inventory, Item,
//                  Member{"name", &Item::Name, kYes},
//                  Member{"id", &Item::ID, kYes});
//   }
//
// Within the table the record goes by its own name, and kNo / kYes are short for
// Omit::Never / Omit::IfEmpty; a member without one is never left out. A key that
// appears twice in a table fails the build.
//
// Members of record type are always written, whatever their Omit value says.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

namespace gw::json {

enum class Omit {
    Never,    // always written (empty values as "", 0, false, [] or null)
    IfEmpty,  // left out when empty
};

template <class R, class T>
struct Member {
    std::string_view key;
    T R::*field;
    Omit omit = Omit::Never;
};
template <class R, class T>
Member(const char*, T R::*, Omit) -> Member<R, T>;
template <class R, class T>
Member(const char*, T R::*) -> Member<R, T>;

// Specialised for every record with `static constexpr auto members = std::tuple{Member{...}, ...};`.
template <class R>
struct Schema;

// True when no key appears twice in a member table.
template <class... M>
constexpr bool uniqueKeys(const std::tuple<M...>& members) {
    return std::apply(
        [](const auto&... m) {
            const std::array<std::string_view, sizeof...(M)> keys{m.key...};
            for (std::size_t i = 0; i < keys.size(); ++i) {
                for (std::size_t j = i + 1; j < keys.size(); ++j) {
                    if (keys[i] == keys[j]) return false;
                }
            }
            return true;
        },
        members);
}

// clang-format off
#define GW_JSON_SCHEMA(NS, R, ...)                                                  \
    template <>                                                                     \
    struct Schema<NS::R> {                                                          \
        using R = NS::R;                                                            \
        static constexpr Omit kNo = Omit::Never;                                    \
        static constexpr Omit kYes = Omit::IfEmpty;                                 \
        static constexpr auto members = std::tuple{__VA_ARGS__};                    \
    };                                                                              \
    static_assert(::gw::json::uniqueKeys(Schema<NS::R>::members), "a key repeats in the table of " #R)
// clang-format on

}  // namespace gw::json
