// The wrapped image: the texture at the wrapped coordinates; one repeat is
// 1 / Params.y along s and 1 / Params.x along t.
vec2 st = vec2(Params.y * TexCoords.x, Params.x * TexCoords.y);
Co = texture2D(TextureMap, st).rgb;
