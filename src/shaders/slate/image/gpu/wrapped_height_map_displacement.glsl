// The height map's slopes at (s, t) over one repeat of Params.x, with no
// aspect term and no shift, bend N along dPds and dPdt.
vec2 hm_st = vec2(Params.x * TexCoords.x, Params.x * TexCoords.y);
vec2 hm_slope = texture2D(BumpMap, hm_st).xy;
hm_slope = (hm_slope - 0.5) * 2.0 * Params.y;
N = normalize(N - dPds * hm_slope.x - dPdt * hm_slope.y);
