#pragma once
// What the Standard material hands its shader for one sample: the channel colours (from the shader's
// values and the maps on its channels) and the components the shader's Illum fills in.

#include "platform/max/values/color.h"
#include "platform/max/values/maxtypes.h"

class Shader;
class Mtl;

constexpr int STD2_NMAX_TEXMAPS = 24;

// The Standard material's map ids.
constexpr int ID_AM = 0;
constexpr int ID_DI = 1;
constexpr int ID_SP = 2;
constexpr int ID_SH = 3;
constexpr int ID_SS = 4;
constexpr int ID_SI = 5;
constexpr int ID_OP = 6;
constexpr int ID_FI = 7;
constexpr int ID_BU = 8;
constexpr int ID_RL = 9;
constexpr int ID_RR = 10;
constexpr int ID_DP = 11;

// Bits of IllumParams::hasComponents.
constexpr ULONG HAS_BUMPS = 0x01;
constexpr ULONG HAS_REFLECT = 0x02;
constexpr ULONG HAS_REFRACT = 0x04;
constexpr ULONG HAS_OPACITY = 0x08;

// Texture channel types of a shader.
constexpr int UNSUPPORTED_CHANNEL = 1;
constexpr int CLR_CHANNEL = 2;
constexpr int MONO_CHANNEL = 4;

class IllumParams {
public:
    Shader* pShader = nullptr;
    Mtl* pMtl = nullptr;

    Color ambIllumOut;
    Color diffIllumOut;
    Color transIllumOut;
    Color selfIllumOut;
    Color specIllumOut;
    Color reflIllumOut;
    float diffIllumIntens = 0.0f;
    float finalAttenuation = 1.0f;
    float finalOpac = 1.0f;
    Color finalC;
    Color finalT;

    ULONG stdParams = 0;
    int* stdIDToChannel = nullptr;  // the material's map id to channel table, -1 for none
    ULONG hasComponents = 0;
    float refractAmt = 0.0f;
    Color channels[STD2_NMAX_TEXMAPS];

    void ClearOutputs()
    {
        ambIllumOut = diffIllumOut = transIllumOut = selfIllumOut = specIllumOut = reflIllumOut = Color();
        finalC = finalT = Color();
        diffIllumIntens = 0.0f;
    }
};
