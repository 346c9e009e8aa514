// The wrapped brick: the position in its cell and pair of rows, the odd
// row shifted half a cell, each brick edge softened.
float brick_u = mod(TexCoords.x, Param0.x) * Param0.z;
float brick_v = mod(TexCoords.y, Param0.y) * Param0.w;
if (brick_v >= 0.5) {
  brick_u = brick_u > 0.5 ? brick_u - 0.5 : brick_u + 0.5;
  brick_v -= 0.5;
}
brick_v *= 2.0;
float brick_b = smoothstep(Param1.x, Param1.y, brick_u) * (1.0 - smoothstep(Param1.z, Param1.w, brick_u)) *
                smoothstep(Param2.x, Param2.y, brick_v) * (1.0 - smoothstep(Param2.z, Param2.w, brick_v));
Co = mix(MortarColour, BrickColour, brick_b);
