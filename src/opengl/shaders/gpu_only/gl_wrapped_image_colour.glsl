// "gl wrapped image" colour: the image through the texture coordinates,
// repeated 1 / scale times.
uniform sampler2D TextureMap;
uniform vec4 Params;  // 1 / s scale, 1 / t scale

void ki_shader_function_gl_wrapped_image_colour(inout vec3 Co, vec4 TexCoords)
{
    vec2 st = TexCoords.xy * Params.xy;
    Co = texture2D(TextureMap, st).rgb;
}
