// The solid polka: the squared distance to the centre of the point's
// cubic cell, softened from Params.z to Params.w.
float x = mod(P.x, Params.x) - Params.x * sign(clamp(-P.x, 0.0, 1.0));
float y = mod(P.y, Params.x) - Params.x * sign(clamp(-P.y, 0.0, 1.0));
float z = mod(P.z, Params.x) - Params.x * sign(clamp(-P.z, 0.0, 1.0));
if (P.x < 0.0) x += Params.x;
if (P.y < 0.0) y += Params.x;
if (P.z < 0.0) z += Params.x;
x = Params.y - x;
y = Params.y - y;
z = Params.y - z;
float r2 = x * x + y * y + z * z;
float value = smoothstep(Params.z, Params.w, r2);
Co = mix(SpotColour, BackColour, value);
