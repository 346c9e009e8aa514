// Rough: one octave of folded noise at the point and one step along each
// of two tangents of N, 0.01 long, gives the raised surface's normal.
vec3 rough_p = Params.x * P;
vec3 rough_du = (abs(N.x) < 0.001 && abs(N.y) < 0.001) ? vec3(-N.z, 0.0, N.x) : vec3(-N.y, N.x, 0.0);
vec3 rough_dv = 0.01 * normalize(cross(N, rough_du));
rough_du = 0.01 * normalize(rough_du);
float rough_f0 = Params.y * pow(abs(kvd_noise3(rough_p) - 0.5), Params.z);
float rough_f1 = Params.y * pow(abs(kvd_noise3(rough_p + rough_du) - 0.5), Params.z);
float rough_f2 = Params.y * pow(abs(kvd_noise3(rough_p + rough_dv) - 0.5), Params.z);
N = normalize(cross((N * (rough_f1 - rough_f0) + rough_du) * 100.0, (N * (rough_f2 - rough_f0) + rough_dv) * 100.0));
