// The dimple's height at st: a spherical cap joined to the flat surface by
// a fillet. Param0 (period, centre, depth, radius squared), Param1 (inner
// limit, ring radius, outer limit, blend radius), Param2.x blend radius
// squared. A period of (about) 0 is flat.
float dimple_func(vec2 st, vec4 Param0, vec4 Param1, vec4 Param2) {
  if (abs(Param0.x) < 0.0001) return 0.0;
  vec2 e = Param0.yy - mod(st, Param0.xx);
  float r2 = dot(e, e);
  if (r2 > Param1.z) return 0.0;
  if (r2 < Param1.x) {
    float q = Param0.w - r2;
    return q <= 0.0 ? -Param0.z : sqrt(q) - Param0.z;
  }
  float x = Param1.y - sqrt(r2);
  float y = Param2.x - x * x;
  return y <= 0.0 ? Param1.w : Param1.w - sqrt(y);
}
