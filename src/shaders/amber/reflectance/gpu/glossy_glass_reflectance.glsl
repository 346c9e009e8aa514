// "glossy glass" in real time: the reflection through the drop-off's tint and, unless refraction is
// off, the environment seen through, with factors lerped by the drop-off.
// Ambient, Diffuse, Specular, GlobalEnvMapSample, EnvMapRefract and the "KVD drop off" library's kvd_drop_off come
// from the program the renderer assembles around this text.
uniform vec4 Params0;
uniform vec4 Params1;
uniform vec4 DropOff;
uniform float SpecExp;
uniform vec3 MinReflColour;
uniform vec3 MaxReflColour;
uniform vec3 MinTransColour;
uniform vec3 MaxTransColour;
uniform float NoRefract;

void ki_shader_function_glossy_glass_reflectance(inout vec3 Co, inout float Alpha, vec3 UnitI, vec3 N)
{
    float t = kvd_drop_off(DropOff.xyz);
    float km = mix(Params1.x, Params1.y, t);
    float kt = mix(Params1.z, Params1.w, t);
    vec3 tint = mix(MinReflColour, MaxReflColour, t);
    vec3 colour = (Params0.z * Ambient() + Params0.w * Diffuse()) * kt * Co;
    colour += km * GlobalEnvMapSample(reflect(UnitI, N)) * tint;
    if (NoRefract < 0.5) {
        colour += 0.75 * kt * GlobalEnvMapSample(EnvMapRefract(Params0.y)) * Co * mix(MinTransColour, MaxTransColour, t);
        Alpha = max(0.5, 1.0 - kt);
    } else {
        Alpha = max(0.1, 1.0 - kt);
    }
    Co = colour + Params0.x * Specular(SpecExp);
}
