// "blurred glass" in real time: the environment reflected and, unless refraction is off, seen through
// the surface tinted by the colour; the specular term on top.
// Ambient, Diffuse, Specular, GlobalEnvMapSample, EnvMapRefract come
// from the program the renderer assembles around this text.
uniform vec4 Params0;
uniform float SpecExp;
uniform float NoRefract;

void ki_shader_function_blurred_glass_reflectance(inout vec3 Co, inout float Alpha, vec3 UnitI, vec3 N)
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
