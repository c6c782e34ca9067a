#pragma once
#include <low/base.h>
#include "../low/other.h"
#include "low/base.h"
#include "top_part.h"
