// The knurl: the relief's differences a hundredth of a cell along s and t
// tilt N, kept on the side of the incoming N.
vec2 knurl_coord = Param1 * TexCoords.xy;
float knurl_f = glsl_knurl_func(knurl_coord, Param0, Param1);
float knurl_ds = glsl_knurl_func(knurl_coord + vec2(0.01, 0.0), Param0, Param1) - knurl_f;
float knurl_dt = glsl_knurl_func(knurl_coord + vec2(0.0, 0.01), Param0, Param1) - knurl_f;
if (knurl_ds != 0.0 || knurl_dt != 0.0) {
  vec3 knurl_n = normalize(cross(knurl_ds * N + 0.01 * dPds, knurl_dt * N + 0.01 * dPdt));
  N = -faceforward(knurl_n, knurl_n, N);
}
