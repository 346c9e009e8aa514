// The height map's slopes at (s, t) over one repeat of Params.x, with no
// aspect term and no shift, bend N along dPds and dPdt.
vec2 st = vec2(Params.x * TexCoords.x, Params.x * TexCoords.y);
vec2 slope = texture2D(BumpMap, st).xy;
slope = (slope - 0.5) * 2.0 * Params.y;
N = normalize(N - dPds * slope.x - dPdt * slope.y);
