#pragma once
// A public header that leans on a private one.
#include "base/hex_detail.hpp"
