// Allowed: blst and lower layers in the timelock layer's own sources.
#include <blst.h>
#include "base/hex_detail.hpp"
#include "lateryn/timelock/beacon.hpp"
