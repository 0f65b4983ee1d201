// The descriptor owner lives in the platform layer, which the local file operations share.
#pragma once

#include "platform/unique_fd.h"
