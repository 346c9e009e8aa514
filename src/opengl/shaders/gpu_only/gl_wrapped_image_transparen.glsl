// "gl wrapped image" transparency: the image as a filter; white lets all through.
uniform vec4 Params;  // 1 / s scale, 1 / t scale
uniform sampler2D Filter;

void ki_shader_function_gl_wrapped_image_transparen(inout vec3 To, inout float Alpha, vec4 TexCoords)
{
    vec2 st = Params.xy * TexCoords.xy;
    To = vec3(1.0) - texture2D(Filter, st).rgb;
    Alpha = min(To.x, min(To.y, To.z));
}
