// Casting: the height's differences along two tangents of N, 0.01 long,
// give the raised surface's normal.
vec3 cast_u = (N.x == 0.0 && N.y == 0.0) ? vec3(-N.z, 0.0, N.x) : vec3(-N.y, N.x, 0.0);
vec3 cast_v = cross(N, cast_u);
cast_u = 0.01 * normalize(cast_u);
cast_v = 0.01 * normalize(cast_v);
vec3 cast_p = Param0.w * P;
float cast_h = glsl_casting_func(cast_p, Param0, Param1);
vec3 cast_a = 100.0 * (N * (glsl_casting_func(cast_p + cast_u, Param0, Param1) - cast_h) + cast_u);
vec3 cast_b = 100.0 * (N * (glsl_casting_func(cast_p + cast_v, Param0, Param1) - cast_h) + cast_v);
N = normalize(cross(cast_a, cast_b));
