// Cubes: the relief at the point and one step along each of two tangents
// of N, 0.001 long, gives the raised surface's normal.
vec3 cubes_p = P * Params.x;
vec3 cubes_du;
vec3 cubes_dv;
kvd_tangent_space_vectors(cubes_du, cubes_dv, N, 0.001);
float cubes_h0 = mix(Params.z, Params.y, glsl_cubes_blurred(cubes_p, Params.w));
float cubes_h1 = mix(Params.z, Params.y, glsl_cubes_blurred(cubes_p + cubes_du, Params.w));
float cubes_h2 = mix(Params.z, Params.y, glsl_cubes_blurred(cubes_p + cubes_dv, Params.w));
N = kvd_normal(N, cubes_h0, cubes_p + cubes_du, cubes_du, cubes_h1, cubes_p + cubes_dv, cubes_dv, cubes_h2, 1000.0);
