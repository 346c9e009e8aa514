// Turbulence in real time: the "KVD turbulence" library's sum of at most
// four octaves, sharpened by the two-sided bias curve (exponents
// ln b / ln 0.5 and ln (1 - b) / ln 0.5; b = 0.5 leaves it as it is).
vec3 p_local = Param0.x * P;
float turbulence = kvd_turbulence3(p_local, Param3);
float density;
if (Param0.z == 0.5)
  density = turbulence;
else if (turbulence < 0.5)
  density = pow(turbulence, Param0.w);
else
  density = pow(turbulence, Param1.x);
density = density * Param0.y;
Co = density * Param2;
