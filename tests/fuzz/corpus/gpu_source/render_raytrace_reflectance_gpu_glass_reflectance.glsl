// "glass" in real time: the environment reflected and, unless refraction is
// off, seen through the surface tinted by the colour, more opaque the less
// it transmits; the specular term on top. Specular, GlobalEnvMapSample and
// EnvMapRefract come from the program the renderer assembles around this text.
uniform vec4 Params0;  // specular, mirror and transmission factors, 1 / refraction
uniform float SpecExp;
uniform float NoRefract;

void ki_shader_function_glass_reflectance(inout vec3 Co, inout float Alpha, vec3 UnitI, vec3 N)
{
    vec3 colour = Params0.y * GlobalEnvMapSample(reflect(UnitI, N));
    if (NoRefract < 0.5) {
        colour += Params0.z * GlobalEnvMapSample(EnvMapRefract(Params0.w)) * Co;
        Alpha = max(0.5, 1.0 - Params0.z);
    } else {
        Alpha = max(0.1, 1.0 - Params0.z);
    }
    Co = colour + Params0.x * Specular(SpecExp);
}
