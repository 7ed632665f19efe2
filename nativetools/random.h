#pragma once
// Counter-based random streams: every block of four words is the AES-128 encryption of (block number,
// stream offset) under a key made from a few small integers and the seed. Any stream can be reached
// in constant time, so per-item streams give results independent of evaluation order and threads.
//
//   RandomKey key(3, typeId, 0, seed);
//   RandomGenerator random(key, strandIndex);
//   float u = random.NextUnitFloat();

#include <cstdint>

namespace Tavrin {

// CPUID leaf 1, ECX bit 25.
bool HasAesInstructions();

// Chosen once at load from HasAesInstructions; both engines give identical words.
extern bool UseAesInstructions;

class RandomKey {
public:
    // Seeds above 0xFFFF are clamped to 0xFFFF.
    RandomKey(uint8_t category, uint16_t typeId, uint16_t variant, uint32_t seed);

    uint16_t GetSeed() const { return seed; }

private:
    alignas(16) uint8_t roundKeys[176];
    uint16_t seed;

    friend class RandomGenerator;
    friend float GetRandomFloat(const RandomKey& key, uint32_t offset);
};

namespace Detail {
// [0, 1] from one word; exactly 1 for the 128 largest words.
inline float UnitFloatOfWord(uint32_t word) { return static_cast<float>(word) * 0x1p-32f; }
}  // namespace Detail

// One stream: a plain value without heap memory.
class RandomGenerator {
public:
    // Key (category 0, type 0, variant 0, seed), offset 0.
    explicit RandomGenerator(uint32_t seed);
    explicit RandomGenerator(const RandomKey& key);
    RandomGenerator(const RandomKey& key, uint32_t offset);

    // Restarts at block 0 of the stream; the rest of the current block is dropped.
    void Seek(uint32_t offset);
    void Seek(uint64_t offset);
    // Signed indices as callers hold them, without an ambiguous conversion.
    void Seek(int32_t offset) { Seek(static_cast<uint32_t>(offset)); }
    void Seek(int64_t offset) { Seek(static_cast<uint64_t>(offset)); }

    // Inline: a draw is most often a load from the current block, and callers draw in tight loops.
    uint32_t Next()
    {
        if (index == 4)
            Refill();
        return block[index++];
    }
    uint32_t operator()() { return Next(); }

    // [0, 1]; exactly 1 for the 128 largest words.
    float NextUnitFloat() { return Detail::UnitFloatOfWord(Next()); }
    // [-1, 1].
    float NextSignedUnitFloat() { return static_cast<float>(Next()) * 0x1p-31f - 1.0f; }
    // [0, 1]; exactly 1 only for 0xFFFFFFFF.
    double NextUnitDouble();
    // One word: true with the given probability (always for 1, never for 0 or less).
    bool NextBool(float probability);
    // The lowest bit of one word.
    bool NextBool();

private:
    void Refill();

    alignas(16) uint8_t roundKeys[176];
    alignas(16) uint64_t counter[2];  // block number, stream offset
    alignas(16) uint32_t block[4];
    uint32_t index = 4;
};

// The first unit float of a fresh generator on (key, offset); touches no shared state.
float GetRandomFloat(const RandomKey& key, uint32_t offset);

// Uniform integers in [0, maxValue), by rejection of the uneven top of the word range.
class UniformIntDistribution {
public:
    // Throws std::logic_error for maxValue <= 0.
    UniformIntDistribution(RandomGenerator& generator, int32_t maxValue);
    int32_t operator()();

private:
    RandomGenerator* generator;  // not owned
    int32_t maxValue;
    uint32_t acceptLimit = 0;
};

// Uniform floats in [minValue, maxValue]; no draw passes maxValue after rounding.
class UniformFloatDistribution {
public:
    // Throws std::logic_error for maxValue < minValue or a NaN bound.
    UniformFloatDistribution(RandomGenerator& generator, float minValue, float maxValue);
    float operator()();

private:
    RandomGenerator* generator;  // not owned
    float minValue;
    float scale = 0.0f;
};

namespace Detail {
// The two AES-128 engines: round keys are 11 blocks of 16 bytes, round key 0 being the key itself.
void ExpandAesKeySoftware(const uint8_t key[16], uint8_t roundKeys[176]);
void EncryptAesBlockSoftware(const uint8_t roundKeys[176], const uint8_t in[16], uint8_t out[16]);
// Only callable when HasAesInstructions() is true.
void ExpandAesKeyHardware(const uint8_t key[16], uint8_t roundKeys[176]);
void EncryptAesBlockHardware(const uint8_t roundKeys[176], const uint8_t in[16], uint8_t out[16]);
}  // namespace Detail

}  // namespace Tavrin
