#pragma once

// The grain reference test includes the shared helpers under this older name.
#include "tests/common/TestSupport.h"
