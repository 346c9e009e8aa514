// The solid clouds' relief: heights at P and one tangent step of 0.001
// along two directions across N build the new N (GLSL).
vec3 cloudd_du;
vec3 cloudd_dv;
kvd_tangent_space_vectors(cloudd_du, cloudd_dv, N, 0.001);
vec3 cloudd_P_du = P + cloudd_du;
vec3 cloudd_P_dv = P + cloudd_dv;
vec3 cloudd_h = vec3(glsl_clouds(P, Params), glsl_clouds(cloudd_P_du, Params), glsl_clouds(cloudd_P_dv, Params)) * Amplitude;
N = kvd_normal(N, cloudd_h.x, cloudd_P_du, cloudd_du, cloudd_h.y, cloudd_P_dv, cloudd_dv, cloudd_h.z, 1000.0);
