// The wrapped image through its filter colour.
vec2 st = vec2(Params.y * TexCoords.x, Params.x * TexCoords.y);
Co = texture2D(TextureMap, st).rgb * FilterColour;
