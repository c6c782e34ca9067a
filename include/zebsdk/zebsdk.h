/// \file
/// Umbrella header: everything a host compiles against the SDK.
#pragma once

#include "config_handler.h"
#include "config_value.h"
#include "exports.h"
#include "host_callbacks.h"
#include "host_types.h"
