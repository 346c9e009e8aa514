// The t stripe: per period of the scaled t, a stripe rising over Params.y,
// full to Params.z and falling to Params.w.
float scaled_t = fract(TexCoords.y * Params.x);
float mix_val = smoothstep(0.0, Params.y, scaled_t) * (1.0 - smoothstep(Params.z, Params.w, scaled_t));
Co = mix(BackColour, StripeColour, mix_val);
