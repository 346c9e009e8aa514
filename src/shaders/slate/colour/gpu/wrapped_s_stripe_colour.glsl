// The s stripe: per period of the scaled s, a stripe rising over Params.y,
// full to Params.z and falling to Params.w.
float scaled_s = fract(TexCoords.x * Params.x);
float mix_val = smoothstep(0.0, Params.y, scaled_s) * (1.0 - smoothstep(Params.z, Params.w, scaled_s));
Co = mix(BackColour, StripeColour, mix_val);
