// blst in a program.
#include <blst.h>
#include "net/fetch.hpp"
