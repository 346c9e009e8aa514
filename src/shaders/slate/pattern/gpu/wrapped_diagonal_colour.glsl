// The wrapped diagonal: the offset below the cell's diagonal, its near edge
// softened over Params.y, its far edge from Params.z to Params.w. The
// uniforms go by their program names.
vec2 diag_f = fract(TexCoords.xy * WrappedDiagonalColour0Params.xx);
float diag_disp = diag_f.x > diag_f.y ? diag_f.x - diag_f.y : 1.0 + diag_f.x - diag_f.y;
float diag_mix = smoothstep(0.0, WrappedDiagonalColour0Params.y, diag_disp) *
                 (1.0 - smoothstep(WrappedDiagonalColour0Params.z, WrappedDiagonalColour0Params.w, diag_disp));
Co = mix(WrappedDiagonalColour0BackColour, WrappedDiagonalColour0StripeColour, diag_mix);
