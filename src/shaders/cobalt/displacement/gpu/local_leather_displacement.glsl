// Leather at the object position: the relief at the point and one step
// along each of two tangents of N, 0.01 long, gives the raised surface's normal.
vec3 leather_p = glsl_leather_warp(Param0.z * P, Param2);
vec3 leather_du = (abs(N.x) < 0.001 && abs(N.y) < 0.001) ? vec3(-N.z, 0.0, N.x) : vec3(-N.y, N.x, 0.0);
vec3 leather_dv = 0.01 * normalize(cross(N, leather_du));
leather_du = 0.01 * normalize(leather_du);
float leather_f0 = glsl_leather_func(leather_p, Param0, Param1, Param2, Param3);
float leather_f1 = glsl_leather_func(leather_p + leather_du, Param0, Param1, Param2, Param3);
float leather_f2 = glsl_leather_func(leather_p + leather_dv, Param0, Param1, Param2, Param3);
N = normalize(cross((N * (leather_f1 - leather_f0) + leather_du) * 100.0, (N * (leather_f2 - leather_f0) + leather_dv) * 100.0));
