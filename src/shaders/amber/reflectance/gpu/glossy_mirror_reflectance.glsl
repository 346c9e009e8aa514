// "glossy mirror" in real time: the lit finish plus the environment along the mirror direction through
// a tint colour and mirror factor lerped by the drop-off.
// Ambient, Diffuse, Specular, GlobalEnvMapSample and the "KVD drop off" library's kvd_drop_off come
// from the program the renderer assembles around this text.
uniform vec4 Params0;
uniform vec4 DropOff;
uniform float SpecExp;
uniform vec3 MinReflColour;
uniform vec3 MaxReflColour;
uniform vec4 Km;

void ki_shader_function_glossy_mirror_reflectance(inout vec3 Co, vec3 UnitI, vec3 N)
{
    float t = kvd_drop_off(DropOff.xyz);
    vec3 colour = (Params0.x * Ambient() + Params0.y * Diffuse()) * Co + Params0.z * Specular(SpecExp);
    vec4 tint = mix(vec4(MinReflColour, Km.x), vec4(MaxReflColour, Km.y), t);
    Co = colour + GlobalEnvMapSample(reflect(UnitI, N)) * tint.rgb * tint.a;
}
