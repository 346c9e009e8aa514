// The plain colour: the uniform colour is the output colour.
Co = Colour;
