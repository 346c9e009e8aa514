// "wrapped specular map" in real time: the lit finish, the specular term
// scaled from the min to the max factor by the specular map (a linear mix
// whatever the interpolators say, one exponent for the whole surface) and
// the environment along the mirror direction scaled by the mirror map.
// Ambient, Diffuse, Specular and GlobalEnvMapSample come from the program
// the renderer assembles around this text.
uniform vec4 Params0;
uniform vec3 Params1;
uniform sampler2D MirrorMap;
uniform sampler2D SpecularMap;
uniform float SpecExp;
uniform float UseMirrorAlpha;
uniform float UseSpecularAlpha;
uniform float InvMirrorAlpha;
uniform float InvSpecularAlpha;

float wsm_channel(vec4 texel, float use_alpha, float invert)
{
    if (use_alpha > 0.5)
        return invert > 0.5 ? 1.0 - texel.a : texel.a;
    return texel.r;
}

void ki_shader_function_wrapped_specular_map_reflectance(inout vec3 Co, vec3 UnitI, vec3 N, vec4 TexCoords)
{
    vec3 colour = (Params0.z * Ambient() + Params0.w * Diffuse()) * Co;
    vec2 st = vec2(Params0.y * TexCoords.x, Params0.x * TexCoords.y);
    float spec = wsm_channel(texture2D(SpecularMap, st), UseSpecularAlpha, InvSpecularAlpha);
    float mirr = wsm_channel(texture2D(MirrorMap, st), UseMirrorAlpha, InvMirrorAlpha);
    float ks = mix(Params1.x, Params1.y, spec);
    float km = mirr * Params1.z;
    Co = colour + ks * Specular(SpecExp) + km * GlobalEnvMapSample(reflect(UnitI, N));
}
