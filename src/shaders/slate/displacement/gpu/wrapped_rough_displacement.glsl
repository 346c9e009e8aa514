// Wrapped rough: the relief's differences a hundredth along s and t, in
// noise units, tilt N, kept on the side of the incoming N.
vec2 rouwr_coord = Param0.w * TexCoords.xy;
float rouwr_f = glsl_rouwr_func(rouwr_coord, Param0, Param1, glsl_texture_LUT);
float rouwr_ds = glsl_rouwr_func(rouwr_coord + vec2(0.01, 0.0), Param0, Param1, glsl_texture_LUT) - rouwr_f;
float rouwr_dt = glsl_rouwr_func(rouwr_coord + vec2(0.0, 0.01), Param0, Param1, glsl_texture_LUT) - rouwr_f;
if (rouwr_ds != 0.0 || rouwr_dt != 0.0) {
  vec3 rouwr_n = normalize(cross(rouwr_ds * N + 0.01 * dPds, rouwr_dt * N + 0.01 * dPdt));
  N = -faceforward(rouwr_n, rouwr_n, N);
}
