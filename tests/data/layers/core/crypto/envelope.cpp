// A lower layer that reaches up, and blst outside timelock.
#include <blst.h>
#include "lateryn/timelock/beacon.hpp"
