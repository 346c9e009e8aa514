// The tread plate: the relief's differences a hundredth of a cell along s
// and t tilt N, kept on the side of the incoming N.
vec2 tread_coord = Params3 * TexCoords.xy;
float tread_f = glsl_tread_st_func(tread_coord, Params1, Params2);
float tread_ds = glsl_tread_st_func(tread_coord + vec2(0.01, 0.0), Params1, Params2) - tread_f;
float tread_dt = glsl_tread_st_func(tread_coord + vec2(0.0, 0.01), Params1, Params2) - tread_f;
if (tread_ds != 0.0 || tread_dt != 0.0) {
  vec3 tread_n = normalize(cross(tread_ds * N + 0.01 * dPds, tread_dt * N + 0.01 * dPdt));
  N = -faceforward(tread_n, tread_n, N);
}
