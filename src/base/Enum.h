#pragma once

#include <QString>

#include <array>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

namespace varrow {

// Raw values of an enumeration. Specialise next to the enum:
//   template <> struct EnumTable<Kind> {
//       static constexpr std::pair<Kind, std::string_view> entries[] = {{Kind::a, "a"}, ...};
//   };
template <typename E>
struct EnumTable;

template <typename E>
QString rawValue(E value)
{
    for (const auto& [entry, text] : EnumTable<E>::entries) {
        if (entry == value) {
            return QString::fromUtf8(text.data(), qsizetype(text.size()));
        }
    }
    return {};
}

template <typename E>
std::optional<E> fromRawValue(QStringView text)
{
    for (const auto& [entry, raw] : EnumTable<E>::entries) {
        if (text == QString::fromUtf8(raw.data(), qsizetype(raw.size()))) {
            return entry;
        }
    }
    return std::nullopt;
}

template <typename E>
constexpr auto allCases()
{
    constexpr auto count = std::size(EnumTable<E>::entries);
    std::array<E, count> cases{};
    for (std::size_t i = 0; i < count; ++i) {
        cases[i] = EnumTable<E>::entries[i].first;
    }
    return cases;
}

} // namespace varrow
