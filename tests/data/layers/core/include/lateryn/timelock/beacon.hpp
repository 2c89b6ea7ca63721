#pragma once
#include "lateryn/base/hex.hpp"
