// A shared layer that reaches up into net.
#include "net/fetch.hpp"
