#include <gtest/gtest.h>
#include "codec_test_util.h"
