// The wrapped grid: the position in the period, each tile edge softened.
vec2 grid_st = mod(TexCoords.xy, Params0.xy) * Params0.zw;
vec2 grid_k = smoothstep(Params1.xy, Params1.zw, grid_st) * (1.0 - smoothstep(Params2.xy, Params2.zw, grid_st));
Co = mix(GridColour, BackColour, grid_k.x * grid_k.y);
