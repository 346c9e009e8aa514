// Leather on (s, t) in real time: the relief at (s, t, 1) over the scale,
// curved, and one step along each of two tangents of N, 0.01 long, gives
// the raised surface's normal (the GPU height is not scaled).
vec3 leather_p = Param0.z * vec3(TexCoords.xy, 1.0);
if (Param2.x > 0.0) leather_p = fractal_curve(leather_p, Param2.x, Param2.y, fractal_curve_detail);
vec3 leather_du = (abs(N.x) < 0.001 && abs(N.y) < 0.001) ? vec3(-N.z, 0.0, N.x) : vec3(-N.y, N.x, 0.0);
vec3 leather_dv = 0.01 * normalize(cross(N, leather_du));
leather_du = 0.01 * normalize(leather_du);
float leather_f0 = wrapped_leather_height(leather_p, Param0, Param1, Param2, Param3, fractal_rough_detail, fractal_fold_detail);
float leather_f1 = wrapped_leather_height(leather_p + leather_du, Param0, Param1, Param2, Param3, fractal_rough_detail, fractal_fold_detail);
float leather_f2 = wrapped_leather_height(leather_p + leather_dv, Param0, Param1, Param2, Param3, fractal_rough_detail, fractal_fold_detail);
N = normalize(cross((N * (leather_f1 - leather_f0) + leather_du) * 100.0, (N * (leather_f2 - leather_f0) + leather_dv) * 100.0));
