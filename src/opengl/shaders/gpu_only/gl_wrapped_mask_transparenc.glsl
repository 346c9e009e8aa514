// "gl wrapped mask": the image's alpha as the coverage.
uniform vec4 Params;  // 1 / s scale, 1 / t scale
uniform sampler2D TextureMap;

void ki_shader_function_gl_wrapped_mask_transparenc(inout float Alpha, vec4 TexCoords)
{
    vec2 st = Params.xy * TexCoords.xy;
    Alpha = texture2D(TextureMap, st).a;
}
