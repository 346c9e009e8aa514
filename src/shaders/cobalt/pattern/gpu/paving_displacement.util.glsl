// The paving relief's helpers for the GPU: the joint's distorted
// half-width, the wall's normal and 1 / sin of its angle with the normal,
// the mean stone and joint heights, and the relative position across the
// joint from two centres.
float glsl_dpav_mortar_distorted_size(vec3 p, float mortar, float half_irregularity) {
  return max(mortar + half_irregularity * (1.0 - 2.0 * kvd_noise3(5.0 * p)), 0.001);
}
float glsl_dpav_get_wall_distance_scale(vec3 nearest1, vec3 nearest2, vec3 normal, out vec3 wall_normal) {
  wall_normal = normalize(nearest2 - nearest1);
  float cos_alfa = dot(wall_normal, normal);
  float sin_alfa = sqrt(max(1.0 - cos_alfa * cos_alfa, 0.0));
  return sin_alfa > 0.0 ? 1.0 / sin_alfa : 1.0;
}
float glsl_dpav_stone_height(float height1, float height2) { return 0.5 * (height1 + height2); }
float glsl_dpav_mortar_height(float centre, float edge) { return 0.5 * (centre + edge); }
float glsl_dpav_mortar_relative_pos(vec3 p, vec3 nearest1, vec3 nearest2, float mort_size) {
  return min(abs(distance(p, nearest2) - distance(p, nearest1)) / mort_size, 1.0);
}
