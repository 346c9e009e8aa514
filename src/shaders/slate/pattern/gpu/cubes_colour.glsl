// Cubes: +1 per axis in the upper half of its period, odd when the product is positive.
vec3 cubes_f = fract(P.xyz * Params.x);
vec3 cubes_s = vec3(cubes_f.x > 0.5 ? 1.0 : -1.0, cubes_f.y > 0.5 ? 1.0 : -1.0, cubes_f.z > 0.5 ? 1.0 : -1.0);
Co = cubes_s.x * cubes_s.y * cubes_s.z > 0.0 ? OddColour : EvenColour;
