// The wrapped dimple: the height's differences one GPU step along s and t
// tilt N, kept on the side of the incoming N.
float dimple_step = Param2.y;
float dimple_h = dimple_func(TexCoords.xy, Param0, Param1, Param2);
float dimple_ds = dimple_func(TexCoords.xy + vec2(dimple_step, 0.0), Param0, Param1, Param2) - dimple_h;
float dimple_dt = dimple_func(TexCoords.xy + vec2(0.0, dimple_step), Param0, Param1, Param2) - dimple_h;
if (dimple_ds != 0.0 || dimple_dt != 0.0) {
  vec3 dimple_n = normalize(cross(dimple_ds * N + dimple_step * dPds, dimple_dt * N + dimple_step * dPdt));
  N = -faceforward(dimple_n, N, dimple_n);
}
