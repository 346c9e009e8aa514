// Base: the incoming colour, under the global gamma when it is on.
if (gGammaParams.x > 0.5)
  Co = pow(Ci, gGammaParams.yyy);
else
  Co = Ci;
