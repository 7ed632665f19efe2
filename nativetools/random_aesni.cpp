// The AES-instruction engine; the only file built with -maes, entered only when the processor has them.

#include "nativetools/random.h"

#if defined(__x86_64__) || defined(__i386__)
#include <wmmintrin.h>
#include <emmintrin.h>
#endif

namespace Tavrin::Detail {

#if defined(__x86_64__) || defined(__i386__)

namespace {

// One step of the key schedule: the assist word (SubWord, RotWord, round constant) broadcast, then the
// running XOR of the previous round key's words.
__m128i NextRoundKey(__m128i key, __m128i assist)
{
    assist = _mm_shuffle_epi32(assist, 0xFF);
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, assist);
}

}  // namespace

void ExpandAesKeyHardware(const uint8_t key[16], uint8_t roundKeys[176])
{
    __m128i k[11];
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    // The round constant is an immediate operand, hence the unrolled steps.
    k[1] = NextRoundKey(k[0], _mm_aeskeygenassist_si128(k[0], 0x01));
    k[2] = NextRoundKey(k[1], _mm_aeskeygenassist_si128(k[1], 0x02));
    k[3] = NextRoundKey(k[2], _mm_aeskeygenassist_si128(k[2], 0x04));
    k[4] = NextRoundKey(k[3], _mm_aeskeygenassist_si128(k[3], 0x08));
    k[5] = NextRoundKey(k[4], _mm_aeskeygenassist_si128(k[4], 0x10));
    k[6] = NextRoundKey(k[5], _mm_aeskeygenassist_si128(k[5], 0x20));
    k[7] = NextRoundKey(k[6], _mm_aeskeygenassist_si128(k[6], 0x40));
    k[8] = NextRoundKey(k[7], _mm_aeskeygenassist_si128(k[7], 0x80));
    k[9] = NextRoundKey(k[8], _mm_aeskeygenassist_si128(k[8], 0x1B));
    k[10] = NextRoundKey(k[9], _mm_aeskeygenassist_si128(k[9], 0x36));
    for (int i = 0; i < 11; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(roundKeys + 16 * i), k[i]);
}

void EncryptAesBlockHardware(const uint8_t roundKeys[176], const uint8_t in[16], uint8_t out[16])
{
    const __m128i* keys = reinterpret_cast<const __m128i*>(roundKeys);
    __m128i state = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), _mm_loadu_si128(keys));
    for (int round = 1; round < 10; ++round)
        state = _mm_aesenc_si128(state, _mm_loadu_si128(keys + round));
    state = _mm_aesenclast_si128(state, _mm_loadu_si128(keys + 10));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), state);
}

#else

// No AES instructions on this architecture: HasAesInstructions() is false and these are never chosen.
void ExpandAesKeyHardware(const uint8_t key[16], uint8_t roundKeys[176]) { ExpandAesKeySoftware(key, roundKeys); }

void EncryptAesBlockHardware(const uint8_t roundKeys[176], const uint8_t in[16], uint8_t out[16])
{
    EncryptAesBlockSoftware(roundKeys, in, out);
}

#endif

}  // namespace Tavrin::Detail
