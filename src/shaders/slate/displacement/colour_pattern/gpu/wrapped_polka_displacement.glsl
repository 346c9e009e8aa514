// The polka dots' relief: heights at the point and 0.001 further in s and
// t tilt N (GLSL).
float polkd_h = polkd_height(TexCoords.xy, Params) * Amplitude;
float polkd_h_ds = polkd_height(TexCoords.xy + vec2(0.001, 0.0), Params) * Amplitude;
float polkd_h_dt = polkd_height(TexCoords.xy + vec2(0.0, 0.001), Params) * Amplitude;
N = kvd_normal_from_heights(polkd_h, polkd_h_ds, polkd_h_dt, N, dPds, dPdt, 0.001);
