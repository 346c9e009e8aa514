// "blurred conductor" in real time: the lit metal plus the environment along the mirror direction, both
// tinted by the normal-incidence Fresnel reflectance.
// Ambient, Diffuse, Specular, GlobalEnvMapSample come
// from the program the renderer assembles around this text.
uniform vec4 Params0;
uniform vec3 Fresnel;
uniform float SpecExp;

void ki_shader_function_blurred_conductor_reflectance(inout vec3 Co, vec3 UnitI, vec3 N)
{
    vec3 colour = (Params0.x * Ambient() + Params0.y * Diffuse()) * Co + Params0.z * Specular(SpecExp) * Fresnel;
    vec3 seen = GlobalEnvMapSample(reflect(UnitI, N)) * Fresnel;
    Co = colour + Params0.w * seen;
}
