// One channel of the mask wrapped over (s, t) is the coverage: alpha when
// Params.z is below 0.5 (a grey mask arrives there), else red; inverted
// when Params.w is above 0.5.
vec2 mask_st = vec2(Params.y * TexCoords.x, Params.x * TexCoords.y);
vec4 mask_texel = texture2D(TextureMap, mask_st);
Alpha = Params.z < 0.5 ? mask_texel.a : mask_texel.r;
if (Params.w > 0.5) Alpha = 1.0 - Alpha;
