#pragma once

#include <cstdint>

namespace Alembic::AbcCoreOgawa {

// Bits of the 32-bit word that opens every stored property header.
namespace PropertyInfo {
constexpr std::uint32_t kTypeMask = 0x0003;        // 0 compound, 1 scalar, 2 array, 3 array with one element per sample
constexpr std::uint32_t kSizeHintMask = 0x000c;    // width of the sizes that follow: 1, 2 or 4 bytes
constexpr std::uint32_t kPodMask = 0x00f0;
constexpr std::uint32_t kHasTimeSamplingIndex = 0x0100;
constexpr std::uint32_t kHasFirstLastChanged = 0x0200;
constexpr std::uint32_t kHomogenous = 0x0400;
constexpr std::uint32_t kConstant = 0x0800;        // first and last changed index both 0
constexpr std::uint32_t kExtentMask = 0xff000;
constexpr std::uint32_t kMetaDataIndexMask = 0xff00000;
constexpr std::uint32_t kInlineMetaData = 0xff;
} // namespace PropertyInfo

} // namespace Alembic::AbcCoreOgawa
