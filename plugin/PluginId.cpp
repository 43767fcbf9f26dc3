/*
 * Holds the single definition behind the extern pointer, so its users share one string.
 */
#include "PluginId.h"

const char* PLUGINID = "qvx-Songtrail";
