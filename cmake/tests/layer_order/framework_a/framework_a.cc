// Returns the constant 1, one above LayerOrderPlatform's 0.
int LayerOrderFrameworkA() { return 1; }
