// Chrome without an environment: the lit surface plus the reflection's
// azimuth and polar angle read from the chrome table.
vec3 surface = Co;
Co = (Ambient() * Param1.x + Diffuse() * Param1.z) * surface + Specular(SpecExp) * Param1.w;
vec3 rf = reflect(UnitI, N);
float a = atan(rf.y, rf.x);
float column = rf.y > 0.0 ? floor((a + 1.5707963268) * 63.6619772385)
             : rf.y == 0.0 ? 0.0 : floor((a + 4.7123889804) * 63.6619772385);
float row = floor(acos(clamp(rf.z, -1.0, 1.0)) * 31.8309886192);
// Remainders with the dividend's sign, as the other language's.
column = column < 0.0 ? mod(column, 200.0) - 200.0 : mod(column, 200.0);
row = row < 0.0 ? mod(row, 200.0) - 200.0 : mod(row, 200.0);
Co += texture2D(glsl_LookUpTable, vec2(column, row) / 256.0).rgb * Param1.y;
