#include <gtest/gtest.h>
#include "engine/resample.h"
