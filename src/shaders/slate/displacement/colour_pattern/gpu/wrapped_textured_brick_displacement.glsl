// The brick reliefs (textured and plain): heights at the point and 0.001
// further in s and t tilt N (GLSL).
float brickd_h = brick_height(TexCoords.st, Param0, Param1, Param2, Param3);
float brickd_h_ds = brick_height(TexCoords.st + vec2(0.001, 0.0), Param0, Param1, Param2, Param3);
float brickd_h_dt = brick_height(TexCoords.st + vec2(0.0, 0.001), Param0, Param1, Param2, Param3);
N = kvd_normal_from_heights(brickd_h, brickd_h_ds, brickd_h_dt, N, dPds, dPdt, 0.001);
