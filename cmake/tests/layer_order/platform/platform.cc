// Returns the constant 0, the lowest of the LayerOrder functions' values.
int LayerOrderPlatform() { return 0; }
