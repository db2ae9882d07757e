// The scripted server's old name, for tool/ and tests/tool until they use the simulator.
#pragma once

#include "scripted_server.h"
