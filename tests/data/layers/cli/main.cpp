// A program that includes a private header of the library.
#include "jobs/seal_job.hpp"
#include "lateryn/timelock/beacon.hpp"
#include "timelock/tlock.hpp"
