#pragma once
#include "jobs/seal_job.hpp"
