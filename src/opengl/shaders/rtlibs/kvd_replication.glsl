// "KVD replication": plank layouts over (s, t) (squares, herringbone,
// floorboards, ladder) and the plank's place in a virtual trunk; a plank
// number hashes through a 1024-entry table of values in [0, 1000).
uniform sampler1D lib_0glsl_hash_table_LUT;

float kvd_repl_hash(float p)
{
    return texture1D(lib_0glsl_hash_table_LUT, (mod(p, 1000.0) + 0.5) / 1024.0).x;
}

float kvd_repl_fold(float v)
{
    return 2.0 * abs(v) - sign(min(0.0, v));
}

// The remainder with the sign of the dividend.
float kvd_repl_fmod(float x, float y)
{
    return x - y * (x < 0.0 ? ceil(x / y) : floor(x / y));
}

void kvd_sti_2_trunk(vec2 st_coord, float plank_ind, vec4 planks_data, vec4 repl_data, out vec3 position_in_trunk)
{
    float plank = plank_ind;
    float plank_z = floor(plank_ind / planks_data.w);
    plank_ind = floor(kvd_repl_fmod(plank_ind, planks_data.w));
    float plank_x = floor(plank_ind / planks_data.y);
    float plank_y = floor(kvd_repl_fmod(plank_ind, planks_data.y));
    vec3 p;
    p.x = (st_coord.x + plank_x) * repl_data.x;
    p.y = (st_coord.y + plank_y + 0.2 * floor(kvd_repl_fmod(plank, 2.0))) * repl_data.y;
    p.z = plank_z * 0.03 - 0.45;
    float y_axis = p.y + (0.5 - st_coord.y) * repl_data.y;
    float boundary = abs(p.z) * 0.37;
    if (y_axis < boundary) {
        p.y += boundary - y_axis;
        p.z *= 1.0 - 0.5 * y_axis / boundary;
    }
    position_in_trunk = p;
}

void kvd_repl_squares(inout vec2 st_inout, out float plank_index, vec4 ReplParam0, vec4 ReplParam1, vec4 ReplParam2,
                      vec4 ReplParam3, vec4 ReplParam4)
{
    float s_strip = floor(st_inout.x / ReplParam2.y);
    float t_strip = floor(st_inout.y / ReplParam2.x);
    float horizontal = floor(mod(t_strip - s_strip, 2.0));
    float local = floor((s_strip + 31.0 * t_strip) * ReplParam0.z);
    if (local != 0.0)
        local = -2.0 * local - 1.0;
    float q;
    if (horizontal == 0.0) {
        q = (st_inout.y - t_strip * ReplParam2.y) / ReplParam0.y;
        st_inout.x = (st_inout.x - s_strip * ReplParam0.x) / ReplParam0.x;
    } else {
        q = (st_inout.x - s_strip * ReplParam2.y) / ReplParam0.y;
        st_inout.x = (st_inout.y - t_strip * ReplParam0.x) / ReplParam0.x;
    }
    float plank = floor(q);
    st_inout.y = q - plank;
    plank_index = kvd_repl_hash(local + plank);
}

float floor_scaled(float x, float x_offs, float y_offs, float scale)
{
    return floor((x - x_offs) / scale) * scale + y_offs;
}

void kvd_repl_herringbone(inout vec2 st_inout, out float plank_index, vec4 ReplParam0, vec4 ReplParam1,
                          vec4 ReplParam2, vec4 ReplParam3, vec4 ReplParam4)
{
    float band = floor((st_inout.y - st_inout.x) / ReplParam3.x);
    float s = st_inout.x - band * ReplParam3.y;
    float t = st_inout.y - band * ReplParam3.z;
    float rect, s_out, t_out;
    if (t < floor_scaled(s, 0.0, ReplParam2.y, ReplParam2.x)) {
        rect = floor(s / ReplParam2.x);
        t_out = s - rect * ReplParam2.x;
        s_out = t - rect * ReplParam2.x;
        rect = kvd_repl_fold(rect) + 2.0 * 31.0 * kvd_repl_fold(band);
    } else if (t < floor_scaled(s, -ReplParam2.y, ReplParam2.y, ReplParam2.x)) {
        float t2 = t - ReplParam2.y;
        rect = floor(t2 / ReplParam2.x);
        t_out = t2 - rect * ReplParam2.x;
        s_out = s + ReplParam2.y - (rect + 1.0) * ReplParam2.x;
        rect = kvd_repl_fold(rect) + 31.0 * kvd_repl_fold(band);
    } else {
        s -= ReplParam3.y;
        t -= ReplParam3.z;
        band += 1.0;
        rect = floor(s / ReplParam2.x);
        t_out = s - rect * ReplParam2.x;
        s_out = t - rect * ReplParam2.x;
        rect = kvd_repl_fold(rect) + 2.0 * 31.0 * kvd_repl_fold(band);
    }
    float plank;
    if (ReplParam2.z > 0.0) {
        plank = floor(s_out / ReplParam0.y);
        st_inout.y = (s_out - plank * ReplParam0.y) / ReplParam0.y;
        st_inout.x = t_out / ReplParam0.x;
    } else {
        plank = floor(t_out / ReplParam0.y);
        st_inout.y = (t_out - plank * ReplParam0.y) / ReplParam0.y;
        st_inout.x = s_out / ReplParam0.x;
    }
    plank_index = kvd_repl_hash(plank + ReplParam0.z * rect);
}

void kvd_repl_floorboards(inout vec2 st_inout, out float plank_index, vec4 ReplParam0, vec4 ReplParam1,
                          vec4 ReplParam2, vec4 ReplParam3, vec4 ReplParam4)
{
    float s = st_inout.x;
    float t = st_inout.y;
    float row = floor(t / ReplParam2.x);
    float t_row = t - row * ReplParam2.x;
    float plank = floor(t_row / ReplParam0.y);
    st_inout.y = (t_row - plank * ReplParam0.y) / ReplParam0.y;
    if (floor(mod(row, 2.0)) == 0.0)
        s += ReplParam3.x;
    float column = floor(s / ReplParam2.y);
    st_inout.x = (s - column * ReplParam2.y) / ReplParam0.x;
    plank_index = kvd_repl_hash(plank + (kvd_repl_fold(column) + 31.0 * kvd_repl_fold(row)) * ReplParam0.z);
}

void kvd_repl_ladder(inout vec2 st_inout, out float plank_index, vec4 ReplParam0, vec4 ReplParam1, vec4 ReplParam2,
                     vec4 ReplParam3, vec4 ReplParam4)
{
    float s = st_inout.x;
    float t = st_inout.y;
    float band = floor(s / ReplParam3.x);
    float sb = s - band * ReplParam3.x;
    float p;
    if (sb < ReplParam0.x) {
        st_inout.x = sb / ReplParam0.x;
        float plank = floor(t / ReplParam0.y);
        st_inout.y = (t - plank * ReplParam0.y) / ReplParam0.y;
        p = kvd_repl_fold(plank) + 31.0 * kvd_repl_fold(band);
    } else {
        float c = sb - ReplParam0.x;
        float sub = floor(c / ReplParam0.y);
        st_inout.y = (c - sub * ReplParam0.y) / ReplParam0.y;
        if (floor(mod(sub, 2.0)) == 0.0)
            t += ReplParam3.y;
        float plank = floor(t / ReplParam0.x);
        st_inout.x = (t - plank * ReplParam0.x) / ReplParam0.x;
        p = kvd_repl_fold(plank) + 31.0 * (sub + kvd_repl_fold(band));
    }
    plank_index = kvd_repl_hash(p);
}
