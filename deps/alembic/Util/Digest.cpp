/*
 * Computes 128-bit hashes in two ways: Murmur3_128 takes a whole buffer in one call, while
 * SpookyHash takes pieces through Init, then Update, then Final. Until 192 bytes have arrived,
 * Update only collects them in data_ and state_ holds just the two seeds; after that, state_ holds
 * twelve mixed words and data_ the bytes still unmixed. Final follows the same split, using
 * SpookyShort for short messages and End for long ones. Sample digests are stored in files, so
 * changing a constant, rotation or step order would break the match with them.
 */
#include "deps/alembic/Util/Digest.h"

namespace Alembic::Util {

namespace {

// k must lie between 1 and 63, because a shift by 64 is undefined.
inline std::uint64_t Rotl(std::uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

// Takes at most 8 bytes, lowest first and at any alignment: bytes 01 02 give 0x0201, with the
// missing high bytes zero.
inline std::uint64_t LoadLE(const unsigned char* p, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        v |= std::uint64_t(p[i]) << (8 * i);
    }
    return v;
}

// Each step can be undone (xor with a shifted copy, product with an odd constant), so different
// inputs never collide here.
inline std::uint64_t FMix(std::uint64_t k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

constexpr std::uint64_t kSpookyConst = 0xdeadbeefdeadbeefULL;

inline void Mix(const std::uint64_t* d, std::uint64_t* s)
{
    // Rotation amounts of the published algorithm, one per state word.
    static constexpr int kRot[12] = {11, 32, 43, 31, 17, 28, 39, 57, 55, 54, 22, 46};
    for (int i = 0; i < 12; ++i)
    {
        s[i] += d[i];
        s[(i + 2) % 12] ^= s[(i + 10) % 12];
        s[(i + 11) % 12] ^= s[i];
        s[i] = Rotl(s[i], kRot[i]);
        s[(i + 11) % 12] += s[(i + 1) % 12];
    }
}

inline void EndPartial(std::uint64_t* h)
{
    static constexpr int kRot[12] = {44, 15, 34, 21, 38, 33, 10, 13, 38, 53, 42, 54};
    for (int i = 0; i < 12; ++i)
    {
        h[(i + 11) % 12] += h[(i + 1) % 12];
        h[(i + 2) % 12] ^= h[(i + 11) % 12];
        h[(i + 1) % 12] = Rotl(h[(i + 1) % 12], kRot[i]);
    }
}

inline void End(const std::uint64_t* d, std::uint64_t* h)
{
    for (int i = 0; i < 12; ++i)
    {
        h[i] += d[i];
    }
    EndPartial(h);
    EndPartial(h);
    EndPartial(h);
}

inline void ShortMix(std::uint64_t& h0, std::uint64_t& h1, std::uint64_t& h2, std::uint64_t& h3)
{
    h2 = Rotl(h2, 50); h2 += h3; h0 ^= h2;
    h3 = Rotl(h3, 52); h3 += h0; h1 ^= h3;
    h0 = Rotl(h0, 30); h0 += h1; h2 ^= h0;
    h1 = Rotl(h1, 41); h1 += h2; h3 ^= h1;
    h2 = Rotl(h2, 54); h2 += h3; h0 ^= h2;
    h3 = Rotl(h3, 48); h3 += h0; h1 ^= h3;
    h0 = Rotl(h0, 38); h0 += h1; h2 ^= h0;
    h1 = Rotl(h1, 37); h1 += h2; h3 ^= h1;
    h2 = Rotl(h2, 62); h2 += h3; h0 ^= h2;
    h3 = Rotl(h3, 34); h3 += h0; h1 ^= h3;
    h0 = Rotl(h0, 5);  h0 += h1; h2 ^= h0;
    h1 = Rotl(h1, 36); h1 += h2; h3 ^= h1;
}

// hash1 and hash2 bring in the seeds and take back the result. For 50 bytes, one 32-byte block is
// mixed, 16 of the other 18 bytes pass through the second ShortMix, and 2 remain as the tail.
void SpookyShort(const void* message, std::size_t length, std::uint64_t* hash1, std::uint64_t* hash2)
{
    const unsigned char* p = static_cast<const unsigned char*>(message);
    std::uint64_t a = *hash1;
    std::uint64_t b = *hash2;
    std::uint64_t c = kSpookyConst;
    std::uint64_t d = kSpookyConst;
    std::size_t remainder = length % 32;

    if (length > 15)
    {
        for (std::size_t block = 0; block < length / 32; ++block, p += 32)
        {
            c += LoadLE(p, 8);
            d += LoadLE(p + 8, 8);
            ShortMix(a, b, c, d);
            a += LoadLE(p + 16, 8);
            b += LoadLE(p + 24, 8);
        }
        if (remainder >= 16)
        {
            c += LoadLE(p, 8);
            d += LoadLE(p + 8, 8);
            ShortMix(a, b, c, d);
            p += 16;
            remainder -= 16;
        }
    }

    // The tail puts at most 7 bytes into d, below the top byte that takes the length. Messages
    // sent here by Final are under 192 bytes, so their length fits in it.
    d += std::uint64_t(length) << 56;
    if (remainder == 0)
    {
        c += kSpookyConst;
        d += kSpookyConst;
    }
    else
    {
        c += LoadLE(p, remainder < 8 ? remainder : 8);
        if (remainder > 8)
        {
            d += LoadLE(p + 8, remainder - 8);
        }
    }
    SpookyHash::ShortEnd(a, b, c, d);
    *hash1 = a;
    *hash2 = b;
}

} // namespace

// Both halves start at zero, so empty input gives a digest of two zero words.
Digest Murmur3_128(const void* key, std::size_t len)
{
    const unsigned char* data = static_cast<const unsigned char*>(key);
    const std::size_t nblocks = len / 16;
    std::uint64_t h1 = 0;
    std::uint64_t h2 = 0;
    const std::uint64_t c1 = 0x87c37b91114253d5ULL;
    const std::uint64_t c2 = 0x4cf5ad432745937fULL;

    for (std::size_t i = 0; i < nblocks; ++i)
    {
        std::uint64_t k1;
        std::uint64_t k2;
        std::memcpy(&k1, data + i * 16, 8);
        std::memcpy(&k2, data + i * 16 + 8, 8);

        k1 *= c1; k1 = Rotl(k1, 31); k1 *= c2; h1 ^= k1;
        h1 = Rotl(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729;
        k2 *= c2; k2 = Rotl(k2, 33); k2 *= c1; h2 ^= k2;
        h2 = Rotl(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5;
    }

    const unsigned char* tail = data + nblocks * 16;
    const std::size_t rest = len & 15;
    // A 27-byte input leaves 11 here: k2 takes the last 3 and k1 the first 8. With 8 or fewer, k2
    // is skipped.
    if (rest > 8)
    {
        std::uint64_t k2 = LoadLE(tail + 8, rest - 8);
        k2 *= c2; k2 = Rotl(k2, 33); k2 *= c1; h2 ^= k2;
    }
    if (rest > 0)
    {
        std::uint64_t k1 = LoadLE(tail, rest < 8 ? rest : 8);
        k1 *= c1; k1 = Rotl(k1, 31); k1 *= c2; h1 ^= k1;
    }

    // Tells apart tails that load as the same word, such as one byte and that byte followed by a
    // zero.
    h1 ^= len;
    h2 ^= len;
    h1 += h2;
    h2 += h1;
    h1 = FMix(h1);
    h2 = FMix(h2);
    h1 += h2;
    h2 += h1;

    Digest out;
    out.words[0] = h1;
    out.words[1] = h2;
    return out;
}

void SpookyHash::ShortEnd(std::uint64_t& h0, std::uint64_t& h1, std::uint64_t& h2, std::uint64_t& h3)
{
    h3 ^= h2; h2 = Rotl(h2, 15); h3 += h2;
    h0 ^= h3; h3 = Rotl(h3, 52); h0 += h3;
    h1 ^= h0; h0 = Rotl(h0, 26); h1 += h0;
    h2 ^= h1; h1 = Rotl(h1, 51); h2 += h1;
    h3 ^= h2; h2 = Rotl(h2, 28); h3 += h2;
    h0 ^= h3; h3 = Rotl(h3, 9);  h0 += h3;
    h1 ^= h0; h0 = Rotl(h0, 47); h1 += h0;
    h2 ^= h1; h1 = Rotl(h1, 54); h2 += h1;
    h3 ^= h2; h2 = Rotl(h2, 32); h3 += h2;
    h0 ^= h3; h3 = Rotl(h3, 25); h0 += h3;
    h1 ^= h0; h0 = Rotl(h0, 63); h1 += h0;
}

void SpookyHash::Hash128(const void* message, std::size_t length, std::uint64_t* hash1, std::uint64_t* hash2)
{
    SpookyHash h;
    h.Init(*hash1, *hash2);
    h.Update(message, length);
    h.Final(hash1, hash2);
}

// Only the seeds need setting: Update fills the other state words when it first mixes, and the two
// counters keep old bytes in data_ out of the hash.
void SpookyHash::Init(std::uint64_t seed1, std::uint64_t seed2)
{
    length_ = 0;
    remainder_ = 0;
    state_[0] = seed1;
    state_[1] = seed2;
}

// With two pieces of 100 bytes, the first is only buffered; the second fills the buffer with 92
// bytes, both blocks are mixed, and 8 bytes stay in data_. How the input is split does not change
// the hash.
void SpookyHash::Update(const void* message, std::size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(message);
    const std::size_t newLength = length + remainder_;
    if (newLength < kBufSize)
    {
        if (length > 0)
        {
            std::memcpy(reinterpret_cast<unsigned char*>(data_) + remainder_, p, length);
        }
        length_ += length;
        remainder_ = newLength;
        return;
    }

    std::uint64_t h[kNumVars];
    // length_ does not count this piece yet, so a value below kBufSize means nothing has been
    // mixed so far.
    if (length_ < kBufSize)
    {
        h[0] = h[3] = h[6] = h[9] = state_[0];
        h[1] = h[4] = h[7] = h[10] = state_[1];
        h[2] = h[5] = h[8] = h[11] = kSpookyConst;
    }
    else
    {
        std::memcpy(h, state_, sizeof(h));
    }
    length_ += length;

    if (remainder_ > 0)
    {
        const std::size_t prefix = kBufSize - remainder_;
        std::memcpy(reinterpret_cast<unsigned char*>(data_) + remainder_, p, prefix);
        Mix(data_, h);
        Mix(data_ + kNumVars, h);
        p += prefix;
        length -= prefix;
    }

    std::uint64_t block[kNumVars];
    const std::size_t nblocks = length / kBlockSize;
    for (std::size_t i = 0; i < nblocks; ++i, p += kBlockSize)
    {
        std::memcpy(block, p, kBlockSize);
        Mix(block, h);
    }
    remainder_ = length - nblocks * kBlockSize;
    if (remainder_ > 0)
    {
        std::memcpy(data_, p, remainder_);
    }
    std::memcpy(state_, h, sizeof(h));
}

void SpookyHash::Final(std::uint64_t* hash1, std::uint64_t* hash2) const
{
    if (length_ < kBufSize)
    {
        *hash1 = state_[0];
        *hash2 = state_[1];
        SpookyShort(data_, length_, hash1, hash2);
        return;
    }

    std::uint64_t h[kNumVars];
    std::memcpy(h, state_, sizeof(h));
    std::uint64_t buffer[2 * kNumVars];
    std::memcpy(buffer, data_, sizeof(buffer));
    std::uint64_t* d = buffer;
    std::size_t remainder = remainder_;
    // Small updates after a mix can leave up to 191 bytes buffered, so one full block may still be
    // waiting.
    if (remainder >= kBlockSize)
    {
        Mix(d, h);
        d += kNumVars;
        remainder -= kBlockSize;
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(d);
    // At most 95 bytes are left, so the last byte is free to hold their count: a 200-byte message
    // leaves 8, and byte 95 becomes 8.
    std::memset(bytes + remainder, 0, kBlockSize - remainder);
    bytes[kBlockSize - 1] = static_cast<unsigned char>(remainder);
    End(d, h);
    *hash1 = h[0];
    *hash2 = h[1];
}

} // namespace Alembic::Util
