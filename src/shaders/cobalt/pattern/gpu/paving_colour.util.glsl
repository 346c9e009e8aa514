// The paving pattern's helpers for the GPU: the joint's distorted
// half-width (at least 0.001), the wall's normal and 1 / sin of its angle
// with the normal, the joint colour with its noise, and the stone colour
// (the mean of the two).
float glsl_mortar_distorted_size(vec3 p, float mortar, float half_irregularity) {
  return max(mortar + half_irregularity * (1.0 - 2.0 * kvd_noise3(5.0 * p)), 0.001);
}
float glsl_get_wall_distance_scale(vec3 nearest1, vec3 nearest2, vec3 normal, out vec3 wall_normal) {
  wall_normal = normalize(nearest2 - nearest1);
  float cos_alfa = dot(wall_normal, normal);
  float sin_alfa = sqrt(max(1.0 - cos_alfa * cos_alfa, 0.0));
  return sin_alfa > 0.0 ? 1.0 / sin_alfa : 1.0;
}
vec3 glsl_mortar_colour(vec3 p, float rel_pos, vec3 centre, vec3 edge, float variation, float frequency) {
  float blend_addon = 0.7 * variation;
  float colour_blend = 1.0 - blend_addon - 0.3 * variation + blend_addon * (1.0 - rel_pos);
  vec3 gradient_colour = mix(centre, edge, rel_pos);
  vec3 changed_colour = mix(centre, edge, kvd_noise3(frequency * p));
  return mix(changed_colour, gradient_colour, colour_blend);
}
vec3 glsl_stone_colour(vec3 colour1, vec3 colour2) { return 0.5 * (colour1 + colour2); }
