// The solid polka's relief: heights at P and one tangent step of 0.001
// along two directions across N build the new N (GLSL).
vec3 polkd_du;
vec3 polkd_dv;
kvd_tangent_space_vectors(polkd_du, polkd_dv, N, 0.001);
float polkd_h = glsl_polka(P, Params0, Params1) * Params1.z;
float polkd_h_du = glsl_polka(P + polkd_du, Params0, Params1) * Params1.z;
float polkd_h_dv = glsl_polka(P + polkd_dv, Params0, Params1) * Params1.z;
N = kvd_normal(N, polkd_h, P + polkd_du, polkd_du, polkd_h_du, P + polkd_dv, polkd_dv, polkd_h_dv, 1000.0);
