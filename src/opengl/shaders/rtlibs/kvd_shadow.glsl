// "KVD shadow": shadow-map lookups, hard and percentage-closer filtered
// with a receiver-plane depth bias; the lit fraction. Its two float
// uniforms, lib_0kvdZBias and lib_0kvdGradClamp, are declared by the
// program that holds it, as every typed library uniform is.

vec3 kvd_shadow_lookup(vec4 ShadowTexCoords)
{
    vec3 LU = (ShadowTexCoords.xyz / ShadowTexCoords.w) * 0.5 + 0.5;
    LU.z -= lib_0kvdZBias;
    return LU;
}

float kvd_hard_shadow(vec4 ShadowTexCoords, sampler2DShadow ShadowMap)
{
    return shadow2D(ShadowMap, kvd_shadow_lookup(ShadowTexCoords)).r;
}

float kvd_pcf_receiver_depth_bias(float FilterSize, float ShadowMapDim, float PenumbraWidth, vec4 ShadowTexCoords,
                                  sampler2DShadow ShadowMap)
{
    vec3 LU = kvd_shadow_lookup(ShadowTexCoords);
    float start = -0.5 * PenumbraWidth * ShadowMapDim;
    float step = ShadowMapDim * PenumbraWidth / (FilterSize - 1.0);
    vec3 dx = dFdx(LU);
    vec3 dy = dFdy(LU);
    float inv = 1.0 / (dx.x * dy.y - dx.y * dy.x);
    float dZdU = clamp((dy.y * dx.z - dx.y * dy.z) * inv, -lib_0kvdGradClamp, lib_0kvdGradClamp);
    float dZdV = clamp((dx.x * dy.z - dy.x * dx.z) * inv, -lib_0kvdGradClamp, lib_0kvdGradClamp);
    float sum = 0.0;
    for (float i = 0.0; i < FilterSize; i += 1.0)
        for (float j = 0.0; j < FilterSize; j += 1.0) {
            vec2 o = vec2(start + i * step, start + j * step);
            sum += shadow2D(ShadowMap, LU + vec3(o, dZdU * o.x + dZdV * o.y)).r;
        }
    return sum / (FilterSize * FilterSize);
}

float kvd_shadow_choice(float FilterSize, float ShadowMapDim, float PenumbraWidth, vec4 ShadowTexCoords,
                        sampler2DShadow ShadowMap, float SoftShadowsEnabled)
{
    if (SoftShadowsEnabled < 0.5 || FilterSize < 1.5)
        return kvd_hard_shadow(ShadowTexCoords, ShadowMap);
    return kvd_pcf_receiver_depth_bias(FilterSize, ShadowMapDim, PenumbraWidth, ShadowTexCoords, ShadowMap);
}
