#include <gtest/gtest.h>

#include "modem_sim.h"

TEST(ModemSimArgs, Placeholder) {}
