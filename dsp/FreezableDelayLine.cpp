#include "dsp/FreezableDelayLine.h"
