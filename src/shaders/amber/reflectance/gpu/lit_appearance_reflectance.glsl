// "lit appearance" in real time: the dielectric's fake Fresnel reflection and
// refraction over its own self-illumination (Params2).
// Ambient, Diffuse, Specular, GlobalEnvMapSample, EnvMapRefract come
// from the program the renderer assembles around this text.
uniform vec4 Params0;
uniform vec3 Params1;
uniform vec3 Params2;
uniform float SpecExp;
uniform float NoRefract;

void ki_shader_function_lit_appearance_reflectance(inout vec3 Co, inout float Alpha, vec3 UnitI, vec3 N)
{
    vec3 colour = (Params0.x * Ambient() + Params0.y * Diffuse()) * Params1.x * Co + Params2;
    float f = (1.0 - abs(dot(N, UnitI))) * 0.5;
    colour += f * Params0.w * GlobalEnvMapSample(reflect(UnitI, N));
    if (NoRefract < 0.5) {
        colour += 0.75 * Params1.x * GlobalEnvMapSample(EnvMapRefract(Params1.y)) * Co;
        Alpha = max(0.5, 1.0 - Params1.x);
    } else {
        Alpha = max(0.1, 1.0 - Params1.x);
    }
    Co = colour + Params0.z * f * Specular(SpecExp);
}
