// The bump map: the height steps along s and t, read at the wrapped
// coordinates, bend N along dPds and dPdt.
vec2 st_val = vec2(Params.z * TexCoords.x, Params.x * TexCoords.y);
vec2 disp = texture2D(BumpMap, st_val).xy;
disp = (disp - 0.5) * 2.0 * Params.y;
N = normalize(N - dPds * disp.x - dPdt * disp.y);
