// "blurred mirror" in real time: the lit finish plus the environment along the mirror direction;
// nothing where the environment is not to be reflected.
// Ambient, Diffuse, Specular, GlobalEnvMapSample come
// from the program the renderer assembles around this text.
uniform vec4 Params0;
uniform float SpecExp;
uniform float ReflectEnv;

void ki_shader_function_blurred_mirror_reflectance(inout vec3 Co, vec3 UnitI, vec3 N)
{
    if (ReflectEnv == 0.0)
        discard;
    vec3 colour = (Params0.x * Ambient() + Params0.y * Diffuse()) * Co + Params0.z * Specular(SpecExp);
    Co = colour + Params0.w * GlobalEnvMapSample(reflect(UnitI, N));
}
