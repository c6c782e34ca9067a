#pragma once
#include <string>
#include "low/other.h"
