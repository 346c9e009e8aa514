// The plain transparency: the mean of the uniform colour is the alpha.
Alpha = (Colour.r + Colour.g + Colour.b) * 0.3333;
