// The module exports of vvtk_decoder.so.
#include "vvtk_decoder.h"

NETDEV_FILTER_MODULE_EXPORTS(vvtk_decoder::g_Templates, vvtk_decoder::g_cTemplates)
