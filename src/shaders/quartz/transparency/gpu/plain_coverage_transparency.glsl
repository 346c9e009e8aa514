// Plain coverage: one opacity for the whole surface.
Alpha = Coverage;
