// The module exports of audio_decoder.so.
#include "audio_decoder.h"

NETDEV_FILTER_MODULE_EXPORTS(audio_decoder::g_Templates, audio_decoder::g_cTemplates)
