// Returns the constant 2, between LayerOrderFrameworkA's 1 and LayerOrderAlphaSkeleton's 3.
int LayerOrderProto() { return 2; }
