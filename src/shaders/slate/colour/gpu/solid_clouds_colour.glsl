// Solid clouds, first octave only: noise at Params.x P folded about 0.5,
// weighted by Params.y, blends the background towards the clouds.
float clouds_sum = Params.y * abs(0.5 - kvd_noise3(Params.x * P));
Co = mix(BackgroundColour, CloudColour, clouds_sum);
