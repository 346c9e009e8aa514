// Blue marble: turbulence at Param1.x P, weighted per octave by Param0,
// looks its colour up in the spline table.
float marble_t = 4.0 * (kvd_turbulence3(Param1.x * P, Param0) - 0.375);
Co = texture1D(marble_SPLINE, marble_t).rgb;
