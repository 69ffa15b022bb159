// A library where a client library is looked for, without CreateRTSPClientFunc: what a driver
// meets when the host's path names a wrong file.
extern "C" __attribute__((visibility("default"))) int RtspNoFactoryMarker() { return 1; }
