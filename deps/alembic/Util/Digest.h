#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Alembic::Util {

// 128-bit content digest of a sample, stored in front of every sample in a file.
struct Digest
{
    std::uint64_t words[2] = {0, 0};

    bool operator==(const Digest& other) const { return words[0] == other.words[0] && words[1] == other.words[1]; }
    bool operator<(const Digest& other) const
    {
        return words[0] != other.words[0] ? words[0] < other.words[0] : words[1] < other.words[1];
    }
};

// MurmurHash3, x64 128-bit variant, seed 0: the digest of sample bytes.
Digest Murmur3_128(const void* data, std::size_t length);

// Bob Jenkins' SpookyHash V2, incremental form: hashes of headers, properties and objects.
class SpookyHash
{
public:
    void Init(std::uint64_t seed1, std::uint64_t seed2);
    void Update(const void* message, std::size_t length);
    // Does not change the state: more can be added afterwards.
    void Final(std::uint64_t* hash1, std::uint64_t* hash2) const;

    static void ShortEnd(std::uint64_t& h0, std::uint64_t& h1, std::uint64_t& h2, std::uint64_t& h3);
    static void Hash128(const void* message, std::size_t length, std::uint64_t* hash1, std::uint64_t* hash2);

private:
    static constexpr std::size_t kNumVars = 12;
    static constexpr std::size_t kBlockSize = kNumVars * 8;
    static constexpr std::size_t kBufSize = 2 * kBlockSize;

    std::uint64_t data_[2 * kNumVars] = {};
    std::uint64_t state_[kNumVars] = {};
    std::size_t length_ = 0;
    std::size_t remainder_ = 0;
};

} // namespace Alembic::Util
