// "glossy metal" in real time: the lit metal plus the environment along the mirror direction, tinted by the
// normal-incidence Fresnel and lerped between the minimum and maximum by the drop-off.
// Ambient, Diffuse, Specular, GlobalEnvMapSample and the "KVD drop off" library's kvd_drop_off come
// from the program the renderer assembles around this text.
uniform vec4 Params0;
uniform vec3 Fresnel;
uniform vec4 DropOff;
uniform float SpecExp;
uniform vec3 MinReflColour;
uniform vec3 MaxReflColour;
uniform float KmMin;
uniform float KmMax;

void ki_shader_function_glossy_metal_reflectance(inout vec3 Co, vec3 UnitI, vec3 N)
{
    float t = kvd_drop_off(DropOff.xyz);
    vec3 colour = (Params0.x * Ambient() + Params0.y * Diffuse()) * Co + Params0.z * Specular(SpecExp) * Fresnel;
    vec3 seen = GlobalEnvMapSample(reflect(UnitI, N)) * Fresnel;
    Co = colour + mix(KmMin, KmMax, t) * seen * mix(MinReflColour, MaxReflColour, t);
}
