// The listening side of the single-instance channel (instance_channel.h), on the GLib main loop; the
// acquiring itself is declared in factories.h.
#pragma once

#include "shell/gtk/factories.h"
#include "shell/instance/instance_channel.h"
