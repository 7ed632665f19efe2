/*
 * Generates reproducible random numbers by encrypting a counter with AES-128. A RandomKey packs
 * category, type, variant and seed into a key and expands it once; a RandomGenerator encrypts
 * block number and stream offset under it and hands out the result as 32-bit words, from which the
 * distributions draw. Any position can thus be reached directly, without producing the ones before
 * it. Encryption goes to the processor's AES instructions or to the table engine here, and both
 * have to agree bit for bit for sequences to stay the same across machines.
 */
#include "nativetools/random.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "nativetools/assert.h"

namespace Tavrin {

static_assert(std::endian::native == std::endian::little, "the counter and word layouts assume little-endian");

bool HasAesInstructions()
{
#if defined(__x86_64__) || defined(__i386__)
    if (__get_cpuid_max(0, nullptr) == 0)
        return false;
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    // Bit 25 of ECX in CPUID leaf 1 reports the AES instructions.
    return ((ecx >> 25) & 1u) != 0;
#else
    return false;
#endif
}

// Read at each key expansion and each block. If it changes in between, one engine works with round
// keys the other expanded, so both must use the same 176-byte layout. Before this initialiser has
// run it is false, which selects the software engine.
bool UseAesInstructions = HasAesInstructions();

namespace {

// Every key starts with these bytes. Stored results depend on them: never change them.
constexpr uint8_t kKeyTag[3] = {0x4B, 0x56, 0x52};

void ExpandKey(const uint8_t key[16], uint8_t roundKeys[176])
{
    if (UseAesInstructions)
        Detail::ExpandAesKeyHardware(key, roundKeys);
    else
        Detail::ExpandAesKeySoftware(key, roundKeys);
}

void EncryptBlock(const uint8_t roundKeys[176], const uint8_t in[16], uint8_t out[16])
{
    if (UseAesInstructions)
        Detail::EncryptAesBlockHardware(roundKeys, in, out);
    else
        Detail::EncryptAesBlockSoftware(roundKeys, in, out);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The table-driven engine

namespace {

// Multiplies in GF(2^8) by shifting and adding, where adding is XOR. A bit shifted out of the top
// is folded back with 0x1B: 0x80 times 2 shifts to 0 and becomes 0x1B.
constexpr uint8_t GfMultiply(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1)
            product ^= a;
        const bool carry = (a & 0x80) != 0;
        a = static_cast<uint8_t>(a << 1);
        if (carry)
            a ^= 0x1B;
        b >>= 1;
    }
    return product;
}

constexpr uint8_t RotateLeft8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// The S-box of FIPS-197 5.1.1: the multiplicative inverse in GF(2^8), then the affine map. Inverses
// come from powers of the generator 3, which keeps the compile-time work small.
constexpr std::array<uint8_t, 256> MakeSbox()
{
    std::array<uint8_t, 256> power{};
    std::array<uint8_t, 256> logarithm{};
    uint8_t x = 1;
    // Stops at 255 because the powers of 3 then return to 1. Slot 255 of power stays unfilled.
    for (int i = 0; i < 255; ++i) {
        power[static_cast<size_t>(i)] = x;
        logarithm[x] = static_cast<uint8_t>(i);
        x = GfMultiply(x, 3);
    }
    std::array<uint8_t, 256> sbox{};
    for (size_t v = 0; v < 256; ++v) {
        // The inverse of 3^i is 3^(255 - i). The modulo matters for v = 1, whose logarithm 0 would
        // otherwise select slot 255. It gives inverse 1, whose rotations XOR to 0x1F, and with
        // 0x63 the entry 0x7C. Zero has no logarithm and is handled apart.
        const uint8_t inverse = v == 0 ? 0 : power[(255 - logarithm[v]) % 255];
        sbox[v] = static_cast<uint8_t>(inverse ^ RotateLeft8(inverse, 1) ^ RotateLeft8(inverse, 2) ^
                                       RotateLeft8(inverse, 3) ^ RotateLeft8(inverse, 4) ^ 0x63);
    }
    return sbox;
}

constexpr std::array<uint8_t, 256> kSbox = MakeSbox();

// SubBytes and MixColumns of one state byte at row 0, as a column word with row 0 in the top byte;
// rows 1 to 3 use the same table rotated.
constexpr std::array<uint32_t, 256> MakeRoundTable()
{
    std::array<uint32_t, 256> table{};
    for (size_t x = 0; x < 256; ++x) {
        const uint8_t s = kSbox[x];
        // The factors 2, 1, 1, 3 are the first column of the MixColumns matrix. For x = 0, s is
        // 0x63 and the entry 0xC66363A5.
        table[x] = (static_cast<uint32_t>(GfMultiply(s, 2)) << 24) | (static_cast<uint32_t>(s) << 16) |
                   (static_cast<uint32_t>(s) << 8) | GfMultiply(s, 3);
    }
    return table;
}

constexpr std::array<uint32_t, 256> kRoundTable = MakeRoundTable();

// Successive doublings in GF(2^8), which is why 0x1B follows 0x80.
constexpr uint8_t kRoundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

// Puts byte 0 on top whatever the host's byte order, matching row 0 of the round table.
uint32_t LoadColumn(const uint8_t* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

void StoreColumn(uint8_t* bytes, uint32_t column)
{
    bytes[0] = static_cast<uint8_t>(column >> 24);
    bytes[1] = static_cast<uint8_t>(column >> 16);
    bytes[2] = static_cast<uint8_t>(column >> 8);
    bytes[3] = static_cast<uint8_t>(column);
}

uint32_t SubWord(uint32_t word)
{
    return (static_cast<uint32_t>(kSbox[word >> 24]) << 24) | (static_cast<uint32_t>(kSbox[(word >> 16) & 0xFF]) << 16) |
           (static_cast<uint32_t>(kSbox[(word >> 8) & 0xFF]) << 8) | kSbox[word & 0xFF];
}

}  // namespace

namespace Detail {

void ExpandAesKeySoftware(const uint8_t key[16], uint8_t roundKeys[176])
{
    // Eleven round keys of four words each.
    uint32_t words[44];
    for (int i = 0; i < 4; ++i)
        words[i] = LoadColumn(key + 4 * i);
    for (int i = 4; i < 44; ++i) {
        uint32_t temp = words[i - 1];
        // At the start of each round key the previous word is rotated by a byte, substituted and
        // given its round constant; i = 4 uses the first one. Without this the key schedule would
        // be linear.
        if (i % 4 == 0)
            temp = SubWord(std::rotl(temp, 8)) ^ (static_cast<uint32_t>(kRoundConstants[i / 4 - 1]) << 24);
        words[i] = words[i - 4] ^ temp;
    }
    for (int i = 0; i < 44; ++i)
        StoreColumn(roundKeys + 4 * i, words[i]);
}

// The input is fully loaded before any output is stored, so in and out may be the same buffer.
void EncryptAesBlockSoftware(const uint8_t roundKeys[176], const uint8_t in[16], uint8_t out[16])
{
    uint32_t s[4];
    for (int c = 0; c < 4; ++c)
        s[c] = LoadColumn(in + 4 * c) ^ LoadColumn(roundKeys + 4 * c);
    for (int round = 1; round < 10; ++round) {
        // Each new column reads all four old ones, so the state cannot be updated in place.
        uint32_t t[4];
        // ShiftRows takes row r of column c from column c + r.
        for (int c = 0; c < 4; ++c)
            t[c] = kRoundTable[s[c] >> 24] ^ std::rotr(kRoundTable[(s[(c + 1) & 3] >> 16) & 0xFF], 8) ^
                   std::rotr(kRoundTable[(s[(c + 2) & 3] >> 8) & 0xFF], 16) ^
                   std::rotr(kRoundTable[s[(c + 3) & 3] & 0xFF], 24) ^ LoadColumn(roundKeys + 16 * round + 4 * c);
        for (int c = 0; c < 4; ++c)
            s[c] = t[c];
    }
    // The last round has no MixColumns, hence the plain S-box in place of the round table.
    for (int c = 0; c < 4; ++c) {
        const uint32_t column = (static_cast<uint32_t>(kSbox[s[c] >> 24]) << 24) |
                                (static_cast<uint32_t>(kSbox[(s[(c + 1) & 3] >> 16) & 0xFF]) << 16) |
                                (static_cast<uint32_t>(kSbox[(s[(c + 2) & 3] >> 8) & 0xFF]) << 8) |
                                kSbox[s[(c + 3) & 3] & 0xFF];
        StoreColumn(out + 4 * c, column ^ LoadColumn(roundKeys + 160 + 4 * c));
    }
}

}  // namespace Detail

// ---------------------------------------------------------------------------------------------
// Keys and streams

RandomKey::RandomKey(uint8_t category, uint16_t typeId, uint16_t variant, uint32_t seed)
    : seed(seed > 0xFFFFu ? static_cast<uint16_t>(0xFFFF) : static_cast<uint16_t>(seed))
{
    // Bytes not set below stay zero. Moving any field would change the sequences of existing keys.
    uint8_t key[16] = {};
    key[0] = kKeyTag[0];
    key[1] = kKeyTag[1];
    key[2] = kKeyTag[2];
    key[3] = category;
    key[8] = static_cast<uint8_t>(typeId);
    key[9] = static_cast<uint8_t>(typeId >> 8);
    key[10] = static_cast<uint8_t>(variant);
    key[11] = static_cast<uint8_t>(variant >> 8);
    // The clamped member, not the parameter of the same name: a seed of 70000 is stored as 65535,
    // so larger seeds share one sequence.
    key[12] = static_cast<uint8_t>(this->seed);
    key[13] = static_cast<uint8_t>(this->seed >> 8);
    ExpandKey(key, roundKeys);
}

RandomGenerator::RandomGenerator(uint32_t seed) : RandomGenerator(RandomKey(0, 0, 0, seed)) {}

RandomGenerator::RandomGenerator(const RandomKey& key) : RandomGenerator(key, 0u) {}

RandomGenerator::RandomGenerator(const RandomKey& key, uint32_t offset) : counter{0, offset}, block{}
{
    // Copied, so the key need not outlive the generator.
    std::memcpy(roundKeys, key.roundKeys, sizeof(roundKeys));
}

void RandomGenerator::Seek(uint32_t offset) { Seek(static_cast<uint64_t>(offset)); }

void RandomGenerator::Seek(uint64_t offset)
{
    counter[0] = 0;
    counter[1] = offset;
    // Past the last of the block's four words, so that nothing from the old position is still
    // handed out.
    index = 4;
}

void RandomGenerator::Refill()
{
    // Bytes 0-7 are the block number and 8-15 the stream offset, both little-endian.
    EncryptBlock(roundKeys, reinterpret_cast<const uint8_t*>(counter), reinterpret_cast<uint8_t*>(block));
    ++counter[0];  // no carry into the stream offset
    index = 0;
}

// The divisor is the largest word, so 1.0 itself can occur.
double RandomGenerator::NextUnitDouble() { return static_cast<double>(Next()) / 4294967295.0; }

bool RandomGenerator::NextBool(float probability)
{
    // The double just above 2^32 - 1, so that the quotient stays below 1.
    constexpr double kDivisor = 4294967295.0 + 0x1p-21;
    // Drawn even when the probability is 0 or 1, so the place in the sequence does not depend on
    // it. The strict comparison makes 0 always false, and 1 always true as the quotient stays
    // below 1.
    const uint32_t word = Next();
    return static_cast<double>(probability) > static_cast<double>(word) / kDivisor;
}

bool RandomGenerator::NextBool() { return (Next() & 1u) != 0; }

float GetRandomFloat(const RandomKey& key, uint32_t offset)
{
    // The same counter a new generator with this key and offset starts from, so this is the first
    // word of its first block. The other three words are discarded.
    alignas(16) const uint64_t counter[2] = {0, offset};
    alignas(16) uint32_t block[4];
    EncryptBlock(key.roundKeys, reinterpret_cast<const uint8_t*>(counter), reinterpret_cast<uint8_t*>(block));
    return Detail::UnitFloatOfWord(block[0]);
}

// ---------------------------------------------------------------------------------------------
// Distributions

UniformIntDistribution::UniformIntDistribution(RandomGenerator& generator, int32_t maxValue)
    : generator(&generator), maxValue(maxValue)
{
    TAVRIN_CHECK_LOGIC(maxValue > 0);
    const uint32_t m = static_cast<uint32_t>(maxValue);
    // Rejecting the topmost words leaves every remainder equally likely. For m = 10, r is 5 and
    // the limit 4294967289, which admits 4294967290 words, a multiple of 10. When m divides 2^32,
    // as 8 does, no word needs rejecting.
    const uint32_t r = 0xFFFFFFFFu % m;
    acceptLimit = r == m - 1 ? 0xFFFFFFFFu : 0xFFFFFFFEu - r;
}

// Returns 0 to maxValue - 1. A rejected word costs another draw, so the number of words used can
// vary.
int32_t UniformIntDistribution::operator()()
{
    uint32_t word = generator->Next();
    while (word > acceptLimit)
        word = generator->Next();
    return static_cast<int32_t>(word % static_cast<uint32_t>(maxValue));
}

UniformFloatDistribution::UniformFloatDistribution(RandomGenerator& generator, float minValue, float maxValue)
    : generator(&generator), minValue(minValue)
{
    TAVRIN_CHECK_LOGIC(maxValue >= minValue);
    scale = (maxValue - minValue) * 0x1p-32f;
    // Shrink the scale until the largest draw stays within maxValue. The test is monotone in the scale,
    // so a search over the float bit patterns finds the same scale as stepping down one float at a
    // time, without the millions of steps an overflowing range would need.
    const auto exceeds = [&](float s) { return minValue + s * 4294967296.0f > maxValue; };
    if (exceeds(scale)) {
        uint32_t below = 0;  // scale 0 gives minValue, never too large
        uint32_t above = std::bit_cast<uint32_t>(scale);
        // The scale at below never exceeds the range and the one at above does. Patterns of
        // non-negative floats sort like their values, so neighbours mark the largest fitting scale
        // after about 31 halvings.
        while (above - below > 1) {
            const uint32_t middle = below + (above - below) / 2;
            if (exceeds(std::bit_cast<float>(middle)))
                above = middle;
            else
                below = middle;
        }
        scale = std::bit_cast<float>(below);
    }
}

// Must keep the form tested by exceeds, or rounding could carry a result past maxValue.
float UniformFloatDistribution::operator()() { return static_cast<float>(generator->Next()) * scale + minValue; }

}  // namespace Tavrin
