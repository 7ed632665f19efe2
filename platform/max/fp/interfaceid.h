#pragma once
// The id of a published interface: two 32-bit halves.

#include <cstdint>

class Interface_ID {
public:
    constexpr Interface_ID() = default;
    constexpr Interface_ID(uint32_t a, uint32_t b) : a(a), b(b) {}
    constexpr uint32_t PartA() const { return a; }
    constexpr uint32_t PartB() const { return b; }
    constexpr bool operator==(const Interface_ID& other) const { return a == other.a && b == other.b; }
    constexpr bool operator!=(const Interface_ID& other) const { return !(*this == other); }
    constexpr bool operator<(const Interface_ID& other) const { return a != other.a ? a < other.a : b < other.b; }

private:
    uint32_t a = 0xFFFFFFFF;
    uint32_t b = 0xFFFFFFFF;
};
