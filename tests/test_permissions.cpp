#include <gtest/gtest.h>

#include "VelmoranTS3A.h"
#include "fake_query_server.h"
