/*
 * Checks the random number code from the cipher upwards: the AES block functions against known
 * answers, the word streams against stored values and a counter built by hand, then the
 * conversions to floats, doubles, booleans and bounded integers. Many tests run two generators on
 * one key and offset: one goes through the conversion under test, while the mirror hands out the
 * raw words from which the result is recomputed. A conversion that takes a word too many or too
 * few then shows at a later comparison. The engine choice is shared by the process, so tests of
 * both engines go through ForEachEngine or call the Detail functions directly.
 */
#include "nativetools/random.h"

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace Tavrin;

namespace {

using Block = std::array<uint8_t, 16>;

// Reads 32 hex digits, two for each byte, so "3243f6..." starts with 0x32, 0x43, 0xF6. The text is
// not measured first: a shorter one would be read past its end.
Block FromHex(const char* hex)
{
    Block block{};
    for (size_t i = 0; i < 16; ++i)
        block[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return block;
}

struct Engine {
    const char* name;
    void (*expand)(const uint8_t*, uint8_t*);
    void (*encrypt)(const uint8_t*, const uint8_t*, uint8_t*);
};

// Hands out the functions themselves, so callers can test an engine without touching
// UseAesInstructions. The hardware pair is listed after the processor check, as its instructions
// would fault on a processor without them.
std::vector<Engine> AvailableEngines()
{
    std::vector<Engine> engines = {{"software", &Detail::ExpandAesKeySoftware, &Detail::EncryptAesBlockSoftware}};
    if (HasAesInstructions())
        engines.push_back({"hardware", &Detail::ExpandAesKeyHardware, &Detail::EncryptAesBlockHardware});
    return engines;
}

// Runs body once with each engine the processor offers, restoring the process choice afterwards.
void ForEachEngine(const std::function<void(const char*)>& body)
{
    const bool saved = UseAesInstructions;
    // The flag is set before body runs, so generators made and used inside body work under the
    // chosen engine.
    UseAesInstructions = false;
    body("software");
    if (HasAesInstructions()) {
        UseAesInstructions = true;
        body("hardware");
    }
    UseAesInstructions = saved;
}

// Takes the generator by reference and moves it on by count words, so two calls in a row give
// consecutive parts of one stream.
std::vector<uint32_t> Draw(RandomGenerator& generator, int count)
{
    std::vector<uint32_t> words;
    for (int i = 0; i < count; ++i)
        words.push_back(generator.Next());
    return words;
}

// Found by search: streams whose words hit the ends of the range.
constexpr uint32_t kHighOffset = 67205672;  // key (3, 1, 0, 1): word 0 is 0xFFFFFFA8
// The zero is the second word of its stream, so a test has to draw one word before the conversion
// it wants to see.
constexpr uint32_t kZeroOffset = 590168916;  // key (3, 1, 0, 1): word 1 is 0
constexpr uint32_t kMaxOffset = 3446208973u;  // key (3, 2, 0, 1): word 0 is 0xFFFFFFFF

}  // namespace

TEST(RandomAes, Fips197Examples)
{
    for (const Engine& engine : AvailableEngines()) {
        // AES-128 has ten rounds and one key added before them: 11 round keys of 16 bytes make
        // 176.
        alignas(16) uint8_t roundKeys[176];
        // Appendix C.1.
        const Block key = FromHex("000102030405060708090a0b0c0d0e0f");
        const Block plain = FromHex("00112233445566778899aabbccddeeff");
        engine.expand(key.data(), roundKeys);
        Block cipher{};
        engine.encrypt(roundKeys, plain.data(), cipher.data());
        EXPECT_EQ(cipher, FromHex("69c4e0d86a7b0430d8cdb78070b4c55a")) << engine.name;
        // Appendix A.1: the last round key of the key expansion example, and appendix B.
        const Block key2 = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
        engine.expand(key2.data(), roundKeys);
        Block last{};
        std::memcpy(last.data(), roundKeys + 160, 16);
        EXPECT_EQ(last, FromHex("d014f9a8c9ee2589e13f0cc8b6630ca6")) << engine.name;
        engine.encrypt(roundKeys, FromHex("3243f6a8885a308d313198a2e0370734").data(), cipher.data());
        EXPECT_EQ(cipher, FromHex("3925841d02dc09fbdc118597196a0b32")) << engine.name;
    }
}

TEST(RandomAes, EnginesAgree)
{
    if (!HasAesInstructions())
        GTEST_SKIP() << "no AES instructions on this processor";
    // Keys and blocks from the software engine itself, chained.
    alignas(16) uint8_t seedKeys[176];
    Block state = FromHex("0f0e0d0c0b0a09080706050403020100");
    Detail::ExpandAesKeySoftware(state.data(), seedKeys);
    for (int i = 0; i < 2000; ++i) {
        // state is encrypted to give key, key to give block, and block becomes the next state. The
        // 2000 pairs are therefore the same on each run, and i is enough to find a failing one
        // again.
        Block key{}, block{};
        Detail::EncryptAesBlockSoftware(seedKeys, state.data(), key.data());
        Detail::EncryptAesBlockSoftware(seedKeys, key.data(), block.data());
        state = block;
        alignas(16) uint8_t soft[176], hard[176];
        Detail::ExpandAesKeySoftware(key.data(), soft);
        Detail::ExpandAesKeyHardware(key.data(), hard);
        ASSERT_EQ(std::memcmp(soft, hard, 176), 0) << i;
        Block a{}, b{};
        Detail::EncryptAesBlockSoftware(soft, block.data(), a.data());
        Detail::EncryptAesBlockHardware(hard, block.data(), b.data());
        ASSERT_EQ(a, b) << i;
    }
}

TEST(RandomGenerator, StreamsAreFixed)
{
    // These words were computed with an independent AES implementation from the key block layout.
    // Stored results depend on them: a change here is a change of every random result of the system.
    ForEachEngine([](const char* engine) {
        RandomGenerator a(RandomKey(3, 17, 2, 1234), 5);
        EXPECT_EQ(Draw(a, 8), (std::vector<uint32_t>{0x518d5fac, 0x66412a17, 0xad84c257, 0x8ca35bd9, 0x42f3ff58,
                                                     0x4c252810, 0x97c99bcb, 0x9ee2d4e0}))
            << engine;
        RandomGenerator b(0);
        EXPECT_EQ(Draw(b, 4), (std::vector<uint32_t>{0x2e07e65e, 0xb58d5d7a, 0xc7f0c808, 0x9cd683e8})) << engine;
        RandomGenerator c(70000);
        EXPECT_EQ(Draw(c, 4), (std::vector<uint32_t>{0x3e0f7d26, 0x9ebf5187, 0x65368df1, 0x4e0dd29b})) << engine;
    });
}

TEST(RandomGenerator, BlocksAreCountersEncryptedInOrder)
{
    const RandomKey key(1, 300, 7, 42);
    RandomGenerator generator(key, 0xABCDEF01u);
    const std::vector<uint32_t> words = Draw(generator, 12);
    // The same blocks by hand: bytes 0-7 the block number, 8-15 the offset, little-endian.
    alignas(16) uint8_t roundKeys[176];
    // Byte 3 is the first argument, 1. 300 is 0x012C, stored low byte first as 44, 1; 7 becomes 7,
    // 0; and 42 starts at byte 12.
    uint8_t keyBlock[16] = {0x4B, 0x56, 0x52, 1, 0, 0, 0, 0, 44, 1, 7, 0, 42, 0, 0, 0};
    Detail::ExpandAesKeySoftware(keyBlock, roundKeys);
    for (uint8_t blockNumber = 0; blockNumber < 3; ++blockNumber) {
        // The offset 0xABCDEF01 is stored low byte first as 01 EF CD AB; the four zero bytes after
        // it are the upper half of a 64-bit offset.
        const uint8_t counter[16] = {blockNumber, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xEF, 0xCD, 0xAB, 0, 0, 0, 0};
        uint8_t out[16];
        Detail::EncryptAesBlockSoftware(roundKeys, counter, out);
        for (int k = 0; k < 4; ++k) {
            uint32_t word;
            std::memcpy(&word, out + 4 * k, 4);
            EXPECT_EQ(words[static_cast<size_t>(4 * blockNumber + k)], word) << int(blockNumber) << " " << k;
        }
    }
}

TEST(RandomGenerator, SeedsAboveTheRangeAreClamped)
{
    // A seed above 65535 becomes 65535 rather than wrapping, so 65536 does not turn into 0. 65534
    // has to pass unchanged and give a stream of its own.
    EXPECT_EQ(RandomKey(0, 0, 0, 65536).GetSeed(), 65535);
    EXPECT_EQ(RandomKey(0, 0, 0, 0xFFFFFFFFu).GetSeed(), 65535);
    EXPECT_EQ(RandomKey(0, 0, 0, 65534).GetSeed(), 65534);
    RandomGenerator clamped(RandomKey(2, 5, 1, 0xFFFFFFFFu), 9);
    RandomGenerator top(RandomKey(2, 5, 1, 65535), 9);
    RandomGenerator below(RandomKey(2, 5, 1, 65534), 9);
    const auto words = Draw(clamped, 8);
    EXPECT_EQ(words, Draw(top, 8));
    EXPECT_NE(words, Draw(below, 8));
}

TEST(RandomGenerator, KeyFieldsSelectDifferentStreams)
{
    // The first key is the base, and each of the others changes one argument of it. 256 leaves the
    // low byte of the third argument at 0, so a layout that kept just one byte would repeat the
    // base stream.
    const std::vector<RandomKey> keys = {RandomKey(3, 10, 0, 1), RandomKey(4, 10, 0, 1), RandomKey(3, 11, 0, 1),
                                         RandomKey(3, 10, 1, 1), RandomKey(3, 10, 0, 2), RandomKey(3, 10, 256, 1)};
    std::vector<std::vector<uint32_t>> streams;
    for (const RandomKey& key : keys) {
        RandomGenerator generator(key);
        streams.push_back(Draw(generator, 4));
    }
    for (size_t i = 0; i < streams.size(); ++i)
        for (size_t j = i + 1; j < streams.size(); ++j)
            EXPECT_NE(streams[i], streams[j]) << i << " " << j;
}

TEST(RandomGenerator, SeekingSelectsAndReplaysStreams)
{
    const RandomKey key(3, 77, 0, 5);
    RandomGenerator direct(key, 1000);
    // Nine words end one word into the third block, so each replay below has to cross two block
    // borders, and the repeated Seek starts from a partly used block.
    const auto expected = Draw(direct, 9);

    RandomGenerator seeked(key);
    seeked.Next();
    seeked.Next();  // in the middle of a block: the rest of it is dropped
    seeked.Seek(1000u);
    EXPECT_EQ(Draw(seeked, 9), expected);
    seeked.Seek(1000u);
    EXPECT_EQ(Draw(seeked, 9), expected);

    RandomGenerator fromInt(key);
    fromInt.Seek(1000);
    EXPECT_EQ(Draw(fromInt, 9), expected);

    RandomGenerator wide(key);
    wide.Seek(uint64_t{1000});
    EXPECT_EQ(Draw(wide, 9), expected);
    // The wide offset is not truncated to 32 bits.
    wide.Seek(uint64_t{1000} + (uint64_t{1} << 32));
    EXPECT_NE(Draw(wide, 9), expected);

    RandomGenerator negative(key);
    // -1 has to become the 32-bit offset 0xFFFFFFFF. Widened with its sign to 64 bits, it would
    // fill the upper half of the offset as well and select another stream.
    negative.Seek(-1);
    RandomGenerator top(key, 0xFFFFFFFFu);
    EXPECT_EQ(Draw(negative, 4), Draw(top, 4));

    // operator() is Next.
    RandomGenerator call(key, 1000);
    EXPECT_EQ(call(), expected[0]);
}

TEST(RandomGenerator, StatelessDrawMatchesTheFirstUnitFloat)
{
    ForEachEngine([](const char* engine) {
        const RandomKey key(3, 21, 2, 77);
        // The offsets take in both ends of the 32-bit range. The second call of GetRandomFloat has
        // to repeat the first, which it would not do if a call moved some hidden position on.
        for (uint32_t offset : {0u, 1u, 123456u, 0xFFFFFFFFu}) {
            RandomGenerator generator(key, offset);
            const float first = generator.NextUnitFloat();
            EXPECT_EQ(GetRandomFloat(key, offset), first) << engine << " " << offset;
            EXPECT_EQ(GetRandomFloat(key, offset), first) << engine << " " << offset;
        }
    });
}

TEST(RandomGenerator, ConversionsReachTheEndsOfTheirRanges)
{
    const RandomKey key(3, 1, 0, 1);
    {
        RandomGenerator words(key, kHighOffset);
        ASSERT_EQ(words.Next(), 0xFFFFFFA8u);
        // A conversion uses up its word, so each one gets a generator of its own at the same
        // offset.
        RandomGenerator unit(key, kHighOffset), signedUnit(key, kHighOffset), unitDouble(key, kHighOffset);
        // Floats just below 2^32 are 256 apart. 0xFFFFFFA8 lies 88 below 2^32, nearer to it than
        // to the float beneath, so the result is 1.0 and the range includes its upper end.
        EXPECT_EQ(unit.NextUnitFloat(), 1.0f);  // rounds to 2^32
        EXPECT_EQ(signedUnit.NextSignedUnitFloat(), 1.0f);
        EXPECT_LT(unitDouble.NextUnitDouble(), 1.0);
        EXPECT_EQ(GetRandomFloat(key, kHighOffset), 1.0f);
    }
    {
        RandomGenerator words(key, kZeroOffset);
        words.Next();
        ASSERT_EQ(words.Next(), 0u);
        RandomGenerator unit(key, kZeroOffset), signedUnit(key, kZeroOffset), unitDouble(key, kZeroOffset);
        unit.Next();
        signedUnit.Next();
        unitDouble.Next();
        EXPECT_EQ(unit.NextUnitFloat(), 0.0f);
        EXPECT_EQ(signedUnit.NextSignedUnitFloat(), -1.0f);
        EXPECT_EQ(unitDouble.NextUnitDouble(), 0.0);
    }
    {
        const RandomKey maxKey(3, 2, 0, 1);
        RandomGenerator words(maxKey, kMaxOffset);
        ASSERT_EQ(words.Next(), 0xFFFFFFFFu);
        RandomGenerator unitDouble(maxKey, kMaxOffset), unit(maxKey, kMaxOffset), boolean(maxKey, kMaxOffset);
        EXPECT_EQ(unitDouble.NextUnitDouble(), 1.0);
        EXPECT_EQ(unit.NextUnitFloat(), 1.0f);
        // NextBool compares its argument with the word scaled to below 1. Even the largest word
        // has to stay under 1.0, or a probability of 1 could come out false.
        EXPECT_TRUE(boolean.NextBool(1.0f));
        EXPECT_EQ(boolean.Next(), words.Next());
        // The one word a range of three rejects.
        RandomGenerator generator(maxKey, kMaxOffset), mirror(maxKey, kMaxOffset);
        UniformIntDistribution three(generator, 3);
        mirror.Next();
        // three() drops 0xFFFFFFFF and uses the word after it, while mirror has thrown that first
        // word away by hand. The check that follows shows that exactly two words were taken.
        EXPECT_EQ(three(), static_cast<int32_t>(mirror.Next() % 3));
        EXPECT_EQ(generator.Next(), mirror.Next());
    }
    // Over many draws every conversion stays within its range and matches its formula.
    RandomGenerator generator(key, 3);
    RandomGenerator mirror(key, 3);
    for (int i = 0; i < 30000; ++i) {
        const uint32_t w = mirror.Next();
        const float u = generator.NextUnitFloat();
        // An exact comparison works here: the factor is 2^-32, so multiplying changes the exponent
        // and adds no rounding to that of the cast.
        EXPECT_EQ(u, static_cast<float>(w) * 2.3283064e-10f);
        ASSERT_TRUE(u >= 0.0f && u <= 1.0f);
        const uint32_t w2 = mirror.Next();
        const float s = generator.NextSignedUnitFloat();
        EXPECT_EQ(s, static_cast<float>(w2) * 4.656613e-10f - 1.0f);
        ASSERT_TRUE(s >= -1.0f && s <= 1.0f);
        const uint32_t w3 = mirror.Next();
        const double d = generator.NextUnitDouble();
        EXPECT_EQ(d, w3 / 4294967295.0);
        // d would be 1.0 for the word 0xFFFFFFFF, so the strict bound relies on this fixed stream
        // not giving that word here.
        ASSERT_TRUE(d >= 0.0 && d < 1.0);
    }
    // The exponent fields are 95 and 96; less the bias of 127 they give -32 and -31, with zero
    // mantissas. The decimal constants above are therefore exact powers of two.
    EXPECT_EQ(std::bit_cast<uint32_t>(2.3283064e-10f), 0x2F800000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(4.656613e-10f), 0x30000000u);
}

TEST(RandomGenerator, BooleansUseOneWordEach)
{
    const RandomKey key(3, 9, 0, 9);
    RandomGenerator generator(key);
    RandomGenerator mirror(key);
    // This is 4294967295 raised by one double step. 0xFFFFFFFF divided by it is just below 1.0, so
    // a probability of 1 is above the quotient for every word.
    const double divisor = std::nextafter(4294967295.0, INFINITY);
    int trues = 0;
    for (int i = 0; i < 4000; ++i) {
        EXPECT_TRUE(generator.NextBool(1.0f));
        EXPECT_FALSE(generator.NextBool(0.0f));
        EXPECT_FALSE(generator.NextBool(-0.5f));
        EXPECT_FALSE(generator.NextBool(std::nanf("")));
        // The four calls with a fixed outcome take a word each as well, so mirror has to skip four
        // to stay level.
        for (int k = 0; k < 4; ++k)
            mirror.Next();
        const uint32_t w = mirror.Next();
        const bool b = generator.NextBool(0.25f);
        EXPECT_EQ(b, 0.25 > w / divisor);
        trues += b;
        EXPECT_EQ(generator.NextBool(), (mirror.Next() & 1u) != 0);
    }
    EXPECT_NEAR(trues, 1000, 120);
}

TEST(UniformIntDistribution, AcceptsAndRejectsAsSpecified)
{
    const RandomKey key(3, 2, 0, 11);
    struct Case {
        int32_t maxValue;
        uint32_t acceptLimit;
    };
    // The limit is 2^32 - 1 - (2^32 mod maxValue), which leaves a whole number of cycles of
    // maxValue. For 10 the remainder is 6, giving 0xFFFFFFF9; powers of two have remainder 0 and
    // reject nothing.
    const Case cases[] = {
        {1, 0xFFFFFFFFu},          {2, 0xFFFFFFFFu}, {1 << 20, 0xFFFFFFFFu}, {3, 0xFFFFFFFEu},
        {10, 0xFFFFFFF9u},         {INT32_MAX, 0xFFFFFFFDu},
        {0x40000001, 0xC0000002u},  // a quarter of the words are rejected
    };
    for (const Case& c : cases) {
        RandomGenerator generator(key);
        RandomGenerator mirror(key);
        UniformIntDistribution distribution(generator, c.maxValue);
        for (int i = 0; i < 2000; ++i) {
            uint32_t w = mirror.Next();
            while (w > c.acceptLimit)
                w = mirror.Next();
            const int32_t value = distribution();
            ASSERT_EQ(value, static_cast<int32_t>(w % static_cast<uint32_t>(c.maxValue))) << c.maxValue;
            ASSERT_TRUE(value >= 0 && value < c.maxValue);
        }
        // The distribution and the generator share one stream.
        EXPECT_EQ(generator.Next(), mirror.Next()) << c.maxValue;
    }
}

TEST(UniformIntDistribution, IsUniform)
{
    RandomGenerator generator(RandomKey(3, 2, 1, 11));
    UniformIntDistribution distribution(generator, 7);
    int counts[7] = {};
    for (int i = 0; i < 70000; ++i)
        ++counts[distribution()];
    // Each of the seven counts is expected near 10000 with a standard deviation of about 93, so
    // 500 allows more than five of them.
    for (int count : counts)
        EXPECT_NEAR(count, 10000, 500);
}

TEST(UniformIntDistribution, RefusesEmptyRanges)
{
    RandomGenerator generator(1);
    for (int32_t maxValue : {0, -1, INT32_MIN}) {
        try {
            UniformIntDistribution distribution(generator, maxValue);
            ADD_FAILURE() << maxValue;
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "maxValue > 0");
        }
    }
}

TEST(UniformFloatDistribution, StaysWithinItsRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float minValue, maxValue;
        // Off for the full range: FLT_MAX - -FLT_MAX overflows to infinity, and stepping down from
        // there one float at a time would take some 260 million steps.
        bool reference;  // compare with stepping the scale down one float at a time
    } cases[] = {
        {0.0f, 1.0f, true},         {-1.0f, 1.0f, true},          {100.0f, 100.0001f, true},
        {0.1f, 0.7f, true},         {-3.0e-3f, 7.0e-3f, true},   {1e-3f, 1e-3f + 1e-9f, true},
        {0.0f, 1e-40f, true},       {16777216.0f, 16777218.0f, true}, {-FLT_MAX, FLT_MAX, false},
        {-FLT_MAX, -FLT_MAX / 2, true},
    };
    const RandomKey key(3, 1, 0, 1);
    for (const auto& c : cases) {
        // The largest word the stream can give becomes 2^32 as a float.
        RandomGenerator high(key, kHighOffset);
        UniformFloatDistribution distribution(high, c.minValue, c.maxValue);
        const float largest = distribution();
        EXPECT_LE(largest, c.maxValue) << c.minValue << " " << c.maxValue;
        EXPECT_GE(largest, c.minValue) << c.minValue << " " << c.maxValue;
        EXPECT_NE(largest, inf);
        if (c.reference) {
            // With the plain scale, rounding can carry the largest result past maxValue, so the
            // scale is lowered to the first float that keeps it inside. For 0 to 1e-40 the product
            // with 2^-32 underflows to 0, and the largest result is 0.
            float scale = (c.maxValue - c.minValue) * 2.3283064e-10f;
            while (c.minValue + scale * 4294967296.0f > c.maxValue)
                scale = std::nextafterf(scale, 0.0f);
            EXPECT_EQ(largest, 4294967296.0f * scale + c.minValue) << c.minValue << " " << c.maxValue;
        }
        RandomGenerator generator(key, 17);
        UniformFloatDistribution spread(generator, c.minValue, c.maxValue);
        for (int i = 0; i < 1000; ++i) {
            const float value = spread();
            ASSERT_TRUE(value >= c.minValue && value <= c.maxValue) << c.minValue << " " << c.maxValue;
        }
    }
}

TEST(UniformFloatDistribution, EqualBoundsGiveTheBound)
{
    RandomGenerator generator(5);
    UniformFloatDistribution distribution(generator, 2.5f, 2.5f);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(distribution(), 2.5f);
}

TEST(UniformFloatDistribution, RefusesEmptyAndNanRanges)
{
    RandomGenerator generator(1);
    const float nan = std::nanf("");
    const std::pair<float, float> cases[] = {{1.0f, 0.0f}, {nan, 1.0f}, {0.0f, nan}, {nan, nan}};
    // A comparison with NaN is false, so the one condition maxValue >= minValue refuses NaN bounds
    // as well as reversed ones.
    for (const auto& [minValue, maxValue] : cases) {
        try {
            UniformFloatDistribution distribution(generator, minValue, maxValue);
            ADD_FAILURE() << minValue << " " << maxValue;
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "maxValue >= minValue");
        }
    }
}
