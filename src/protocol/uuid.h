#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zephlora {

// A 128-bit identifier. Written upper-case with hyphens in files and JSON, lower-case as a
// network service name.
class Uuid {
public:
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A version-4 identifier from the cryptographic random source.
    static Uuid random();
    // The 36-character hyphenated form, hexadecimal digits in either case.
    static std::optional<Uuid> parse(std::string_view text);

    // Whether `text` is an identifier in the upper-case form this system names its files with.
    static bool isUpper(std::string_view text);

    std::string upper() const;
    std::string lower() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace zephlora

template <>
struct std::hash<zephlora::Uuid> {
    std::size_t operator()(const zephlora::Uuid& id) const noexcept {
        std::size_t h = 0;
        for (auto b : id.bytes())
            h = h * 131 + b;
        return h;
    }
};
