// The grid's relief: heights at the point and 0.001 further in s and t
// tilt N (GLSL).
float grdd_h = grdds_height(TexCoords.xy, Params0, Params1, Params2) * Params3;
float grdd_h_ds = grdds_height(TexCoords.xy + vec2(0.001, 0.0), Params0, Params1, Params2) * Params3;
float grdd_h_dt = grdds_height(TexCoords.xy + vec2(0.0, 0.001), Params0, Params1, Params2) * Params3;
N = kvd_normal_from_heights(grdd_h, grdd_h_ds, grdd_h_dt, N, dPds, dPdt, 0.001);
