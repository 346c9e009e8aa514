// Roof tiles: GLReplType chooses the style; its heights at the point and
// 0.001 further along s and along t give the normal.
vec2 roof_c[3];
roof_c[0] = TexCoords.xy * vec2(Params4.w, Params4.z);
roof_c[1] = roof_c[0] + vec2(0.001, 0.0);
roof_c[2] = roof_c[0] + vec2(0.0, 0.001);
float roof_h[3];
for (int roof_i = 0; roof_i < 3; ++roof_i) {
  vec4 roof_f;
  vec4 roof_g;
  if (GLReplType < 0.5) glsl_tile_height_flat(roof_c[roof_i], Params0, Params1, Params2, Params4, roof_f, roof_g);
  else if (GLReplType < 1.5) glsl_tile_height_scalloped(roof_c[roof_i], Params0, Params1, Params2, Params4, roof_f, roof_g);
  else if (GLReplType < 2.5) glsl_tile_height_diamond(roof_c[roof_i], Params0, Params1, Params2, Params4, roof_f, roof_g);
  else if (GLReplType < 3.5) glsl_tile_height_hexagonal(roof_c[roof_i], Params0, Params1, Params2, Params4, roof_f, roof_g);
  else if (GLReplType < 4.5) glsl_tile_height_classic(roof_c[roof_i], Params0, Params1, Params2, Params4, roof_f, roof_g);
  else if (GLReplType < 5.5) glsl_tile_height_espana(roof_c[roof_i], Params0, Params1, Params2, Params4, roof_f, roof_g);
  else if (GLReplType < 6.5) glsl_tile_height_spanish(roof_c[roof_i], Params0, Params1, Params2, Params4, roof_f, roof_g);
  else glsl_tile_height_roma(roof_c[roof_i], Params0, Params1, Params2, Params4, roof_f, roof_g);
  roof_h[roof_i] = glsl_roof_height(roof_f, roof_g, Params3);
}
N = glsl_calc_normal_from_heights(roof_h[0], roof_h[1], roof_h[2], N, dPds, dPdt);
