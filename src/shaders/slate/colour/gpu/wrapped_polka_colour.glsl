// The wrapped polka: the squared distance to the centre of the point's
// cell, softened from Params.z to Params.w.
vec2 st_val = mod(TexCoords.xy, Params.xx);
st_val = Params.yy - st_val;
float value = dot(st_val, st_val);
value = smoothstep(Params.z, Params.w, value);
Co = mix(SpotColour, BackColour, value);
