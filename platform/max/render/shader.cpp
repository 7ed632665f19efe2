/*
 * Reflection adds to what reflIllumOut already holds, and ids other than IID_IReshading are passed
 * on to BaseShader.
 */
#include "platform/max/render/shader.h"

void Shader::ShadeReflection(ShadeContext&, IllumParams& ip, Color& mapColour)
{
    if (!(ip.hasComponents & HAS_REFLECT))
        return;
    ip.reflIllumOut = ip.reflIllumOut + mapColour;
}

void* Shader::GetInterface(ULONG id)
{
    if (id == IID_IReshading)
        return static_cast<IReshading*>(this);
    return BaseShader::GetInterface(id);
}
