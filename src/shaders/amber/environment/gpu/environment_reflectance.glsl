// "environment" in real time: ambient and diffuse light coloured by the
// surface, the highlight and the environment at the mirror direction added.
// Ambient, Diffuse, Specular and GlobalEnvMapSample come from the program
// the renderer assembles around this text.
uniform vec4 Params0;
uniform float SpecExp;

void ki_shader_function_environment_reflectance(inout vec3 Co, vec3 UnitI, vec3 N)
{
    vec3 colour = (Params0.x * Ambient() + Params0.y * Diffuse()) * Co;
    colour += Params0.z * Specular(SpecExp);
    vec3 envRGB = GlobalEnvMapSample(reflect(UnitI, N));
    Co = colour + Params0.w * envRGB;
}
