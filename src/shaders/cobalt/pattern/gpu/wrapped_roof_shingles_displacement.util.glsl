// The roof shingles' tiles for the GPU. Param1 = (grain amplitude, grain
// threshold, grain s step, grain t step), Param2 = (W, H, 1/W, 1/H),
// Param4 = (length variation, row shift, side chamfer, W - side chamfer),
// Param5 = (half thickness, bottom chamfer length, bottom chamfer drop,
// slope), Param6 = (saw fall start, saw rise end, saw fall, tooth height),
// Param7 = (step, castellation depth), Param8-10 the curved teeth,
// Param11 the castellations' bounds.

// How far a tile's lower edge reaches past its row.
float glsl_kawara_offset(float column, float row, vec4 Param4) { return abs(sin(column) * cos(row) * Param4.x); }

// The lower edge's place along t at s within a tile of the given length
// (1 straight, 2 castellated, 3 saw-tooth, 4 curved slot-tooth).
float glsl_kawara_edge(float pattern, float s, float width, float len, vec4 Param6, vec4 Param7, vec4 Param8,
                       vec4 Param9, vec4 Param10, vec4 Param11) {
  if (pattern == 2.0) {
    bool notch = (s > Param11.x && s < Param11.y) || (s > Param11.z && s < Param11.w);
    return notch ? len - Param7.y : len;
  }
  if (pattern == 3.0) {
    float u = mod(s, width / 3.0);
    float e = u < Param6.y ? Param6.w * u / Param6.y : (u < Param6.x ? Param6.w : (1.0 - (u - Param6.x) / Param6.z) * Param6.w);
    return max(0.0, len - Param6.w) + e;
  }
  if (pattern == 4.0) {
    float p = width / 3.0, u = mod(s, p), e;
    if (u < Param8.x) {
      e = Param8.x - sqrt(max(Param8.w - u * u, 0.0));
    } else if (u < Param10.x) {
      float x = 2.0 * (1.0 - (Param10.x - u) / Param8.y) - 1.0;
      e = Param9.x + (atan(3.14159265 * x) / Param10.w + 0.5) * Param9.y;
    } else if (u < Param10.y) {
      e = Param9.z + Param9.w * sin((Param10.y - u) / Param8.z * 1.5707963);
    } else {
      e = Param8.x - sqrt(max(Param8.w - (p - u) * (p - u), 0.0));
    }
    return len - Param10.z + e;
  }
  return len;
}

// Whether t lies on the tile before its lower edge; a straight edge covers
// the whole tile.
bool glsl_kawara_on(float pattern, float t, float edge) {
  if (pattern == 2.0) return t <= edge;
  return (pattern == 3.0 || pattern == 4.0) ? t < edge : true;
}

// The height on a tile at s, t within it, the lower edge dist beyond t.
float glsl_kawara_height(float column, float row, float s, float t, float dist, vec4 Param1, vec4 Param2, vec4 Param4,
                         vec4 Param5) {
  float base = Param5.w * t * Param2.w;
  float side = base;
  if (s < Param4.z)
    side = base - (1.0 - s / Param4.z) * Param5.x;
  else if (s > Param4.w)
    side = base - (1.0 - (Param2.x - s) / Param4.z) * Param5.x;
  float bottom = dist < Param5.y ? base - (1.0 - dist / Param5.y) * Param5.z : base;
  float h = min(side, bottom);
  if (Param1.x > 0.0 && h == base) {
    vec2 at = vec2((column == 0.0 ? 5.0 : column * 48.31) + Param1.z * s, (row == 0.0 ? 5.0 : row * 23.76) + t * Param1.w);
    float n = kvd_noise2(at);
    h -= (n < Param1.y ? 0.0 : n) * Param1.x;
  }
  return h;
}
