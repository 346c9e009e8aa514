// Constant: the surface colour unlit, times the brightness.
Co = Co * brightness;
