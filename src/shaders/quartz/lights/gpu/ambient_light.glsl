// The ambient light in the lighting loop (Cg and GLSL alike): its colour
// reaches every point from no direction.
Ambient += Colour;
