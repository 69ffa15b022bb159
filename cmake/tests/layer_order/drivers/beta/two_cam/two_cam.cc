// Returns the constant 6, the highest of the LayerOrder functions' values.
int LayerOrderTwoCam() { return 6; }
