// The latitude-longitude coordinates of a direction, shared by the three
// panorama programs (put in front of each fragment text).
vec2 latLongCoordinates(vec3 d) {
  d = normalize(d);
  float s = (atan(d.y, d.x) + 3.1415927) * 0.1591549;
  float t = (asin(clamp(d.z, -1.0, 1.0)) + 1.5707963) * 0.31830989;
  return vec2(1.0 - s, 1.0 - t);
}
