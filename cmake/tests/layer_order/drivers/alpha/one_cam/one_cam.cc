// Returns the constant 5, one above the 4 of LayerOrderOneCamCore.
int LayerOrderOneCam() { return 5; }
