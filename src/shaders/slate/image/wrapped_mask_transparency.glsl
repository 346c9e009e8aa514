// One channel of the mask wrapped over (s, t) is the coverage: alpha when
// Params.z is below 0.5 (a grey mask arrives there), else red; inverted
// when Params.w is above 0.5.
vec2 st = vec2(Params.y * TexCoords.x, Params.x * TexCoords.y);
vec4 mask = texture2D(TextureMap, st);
Alpha = Params.z < 0.5 ? mask.a : mask.r;
if (Params.w > 0.5) Alpha = 1.0 - Alpha;
