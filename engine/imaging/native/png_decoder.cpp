#include "engine/imaging/native/codecs.h"
