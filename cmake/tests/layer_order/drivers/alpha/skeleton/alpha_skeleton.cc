// Returns the constant 3, one above LayerOrderProto's 2.
int LayerOrderAlphaSkeleton() { return 3; }
