// "KVD displacement": normals from heights, turned to the side of the
// program's normal N.
vec3 kvd_normal_from_heights(float h, float h_ds, float h_dt, vec3 normal, vec3 dpds, vec3 dpdt, float disp)
{
    vec3 dPdS = (h_ds - h) * normal + disp * dpds;
    vec3 dPdT = (h_dt - h) * normal + disp * dpdt;
    vec3 n = normalize(cross(dPdS, dPdT));
    return dot(N, n) >= 0.0 ? n : -n;
}

void kvd_tangent_space_vectors(out vec3 du, out vec3 dv, vec3 normal, float disp)
{
    if (abs(normal.x) < 0.001 && abs(normal.y) < 0.001)
        du = vec3(-normal.z, 0.0, normal.x);
    else
        du = vec3(-normal.y, normal.x, 0.0);
    dv = cross(normal, du);
    du = normalize(du) * disp;
    dv = normalize(dv) * disp;
}

vec3 kvd_normal(vec3 normal, float height, vec3 P_du, vec3 du, float P_du_height, vec3 P_dv, vec3 dv,
                float P_dv_height, float inv_disp)
{
    vec3 dhdu = (normal * (P_du_height - height) + du) * inv_disp;
    vec3 dhdv = (normal * (P_dv_height - height) + dv) * inv_disp;
    return normalize(cross(dhdu, dhdv));
}
