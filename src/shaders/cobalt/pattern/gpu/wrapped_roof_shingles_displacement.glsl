// Roof shingles in real time: the tile under (s, t) (the row before's
// when its edge reaches over, the row after's in a gap of the edge), its
// height there and one step further along s and along t on the same tile
// (0 off it) tilt N. Points on no tile keep N.
float kawara_row = floor(TexCoords.y * Param2.w);
float kawara_s = TexCoords.x + kawara_row * Param4.y;
float kawara_t = mod(TexCoords.y, Param2.y);
float kawara_column = floor((kawara_s - Param4.y) * Param2.z);
float kawara_d = glsl_kawara_offset(kawara_column, kawara_row - 1.0, Param4);
if (kawara_d > kawara_t) {
  kawara_row -= 1.0;
  kawara_s -= Param4.y;
  kawara_t += Param2.y;
} else {
  kawara_column = floor(kawara_s * Param2.z);
  kawara_d = glsl_kawara_offset(kawara_column, kawara_row, Param4);
}
float kawara_len = Param2.y + kawara_d;
float kawara_u = mod(kawara_s, Param2.x);
float kawara_edge = glsl_kawara_edge(GLPattern, kawara_u, Param2.x, kawara_len, Param6, Param7, Param8, Param9, Param10, Param11);
bool kawara_on = glsl_kawara_on(GLPattern, kawara_t, kawara_edge);
if (!kawara_on) {
  kawara_s += Param4.y;
  kawara_row += 1.0;
  kawara_t = TexCoords.y - kawara_row * Param2.y;
  kawara_len = Param2.y;
  kawara_column = floor(kawara_s * Param2.z);
  kawara_u = mod(kawara_s, Param2.x);
  kawara_edge = glsl_kawara_edge(GLPattern, kawara_u, Param2.x, kawara_len, Param6, Param7, Param8, Param9, Param10, Param11);
  kawara_on = glsl_kawara_on(GLPattern, kawara_t, kawara_edge);
}
if (kawara_on) {
  float kawara_h = glsl_kawara_height(kawara_column, kawara_row, kawara_u, kawara_t, kawara_edge - kawara_t, Param1, Param2, Param4, Param5);
  float kawara_us = min(kawara_u + Param7.x, Param2.x), kawara_tt = min(kawara_t + Param7.x, kawara_len);
  float kawara_edge_s = glsl_kawara_edge(GLPattern, kawara_us, Param2.x, kawara_len, Param6, Param7, Param8, Param9, Param10, Param11);
  float kawara_h_ds = glsl_kawara_on(GLPattern, kawara_t, kawara_edge_s)
                          ? glsl_kawara_height(kawara_column, kawara_row, kawara_us, kawara_t, kawara_edge_s - kawara_t, Param1, Param2, Param4, Param5)
                          : 0.0;
  float kawara_h_dt = glsl_kawara_on(GLPattern, kawara_tt, kawara_edge)
                          ? glsl_kawara_height(kawara_column, kawara_row, kawara_u, kawara_tt, kawara_edge - kawara_tt, Param1, Param2, Param4, Param5)
                          : 0.0;
  N = kvd_normal_from_heights(kawara_h, kawara_h_ds, kawara_h_dt, N, dPds, dPdt, Param7.x);
}
