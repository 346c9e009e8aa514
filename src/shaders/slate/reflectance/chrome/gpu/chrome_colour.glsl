// The chrome: the reflection's alignment with ChromeVec picks two
// neighbouring knots of the table, blended linearly, then mixed towards
// BaseColour.
vec3 refl = reflect(UnitI, N);
float d = abs(dot(refl, ChromeVec)) * 10.0;
vec3 c0 = texture1D(GLSLLookUpTable, (d + 1.0) * 0.0625).rgb;
vec3 c1 = texture1D(GLSLLookUpTable, (d + 2.0) * 0.0625).rgb;
Co = mix(mix(c0, c1, fract(d)), BaseColour, Mix);
