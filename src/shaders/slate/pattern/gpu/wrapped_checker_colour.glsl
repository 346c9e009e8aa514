// The wrapped checker: the softened checker value of the scaled (s, t),
// Params.x the frequency and Params.y the edge softness.
float ck_x = TexCoords.x * Params.x;
float ck_y = TexCoords.y * Params.x;
float ck_fx = ck_x - floor(ck_x);
float ck_fy = ck_y - floor(ck_y);
float ck_hx = 2.0 * ck_fx <= 1.0 ? 2.0 * ck_fx : 2.0 * ck_fx - 1.0;
float ck_hy = 2.0 * ck_fy <= 1.0 ? 2.0 * ck_fy : 2.0 * ck_fy - 1.0;
float ck_dx = ck_hx <= 0.5 ? ck_hx : 1.0 - ck_hx;
float ck_dy = ck_hy <= 0.5 ? ck_hy : 1.0 - ck_hy;
float ck_m = 1.0;
if (ck_dx <= Params.y && ck_dy <= Params.y)
  ck_m = (1.0 - 2.0 * smoothstep(-Params.y, Params.y, ck_dx)) * (0.5 - smoothstep(-Params.y, Params.y, ck_dy)) + 0.5;
else if (ck_dx <= Params.y)
  ck_m = smoothstep(-Params.y, Params.y, ck_dx);
else if (ck_dy <= Params.y)
  ck_m = smoothstep(-Params.y, Params.y, ck_dy);
bool ck_same = (ck_fx < 0.5 && ck_fy < 0.5) || (ck_fx > 0.5 && ck_fy > 0.5);
float ck_v = ck_same ? 1.0 - ck_m : ck_m;
Co = mix(OddColour, EvenColour, ck_v);
