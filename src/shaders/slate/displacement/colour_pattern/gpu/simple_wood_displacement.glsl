// The simple wood's relief: heights at P and one tangent step of 0.001
// along two directions across N build the new N (GLSL).
vec3 woodd_du;
vec3 woodd_dv;
kvd_tangent_space_vectors(woodd_du, woodd_dv, N, 0.001);
vec3 woodd_P_du = P + woodd_du;
vec3 woodd_P_dv = P + woodd_dv;
vec3 woodd_h = vec3(glsl_simple_wood(P, cg_axis_point, cg_actual_axis, Param, cg_colour),
                        glsl_simple_wood(woodd_P_du, cg_axis_point, cg_actual_axis, Param, cg_colour),
                        glsl_simple_wood(woodd_P_dv, cg_axis_point, cg_actual_axis, Param, cg_colour)) * Param.z;
N = kvd_normal(N, woodd_h.x, woodd_P_du, woodd_du, woodd_h.y, woodd_P_dv, woodd_dv, woodd_h.z, 1000.0);
