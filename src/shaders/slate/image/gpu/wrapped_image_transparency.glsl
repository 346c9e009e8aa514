// The image wrapped over (s, t) lets its colour through: what is not
// transmitted is the image, and the coverage is the least transmission.
vec2 wi_st = vec2(Params.y * TexCoords.x, Params.x * TexCoords.y);
To = vec3(1.0, 1.0, 1.0) - texture2D(Filter, wi_st).rgb;
Alpha = min(min(To.r, To.g), To.b);
