// Returns the constant 4, between LayerOrderAlphaSkeleton's 3 and LayerOrderOneCam's 5.
int LayerOrderOneCamCore() { return 4; }
