// "real time ambient occlusion": ambient light times the screen-space
// occlusion at the fragment; gViewport.zw turn window positions into
// texture coordinates.
uniform vec3 Colour;
uniform sampler2D AOMap;
uniform vec4 gViewport;

void ki_shader_function_real_time_ambient_occlusion(inout vec3 Ambient)
{
    vec3 AOVal = texture2D(AOMap, gl_FragCoord.xy * gViewport.zw).rgb;
    Ambient += Colour * AOVal;
}
