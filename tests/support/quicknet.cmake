# The drand quicknet fixtures of tests/data/quicknet.json (the chain's
# description and genuine round signatures) as C++ constants for the tests,
# benchmarks, fuzz checks and the vector generator:
#   target_link_libraries(<target> PRIVATE lateryn_quicknet_fixtures)
#   #include "tests/support/quicknet.hpp"
# The header is written at configure time; editing the data file configures again.
include_guard(GLOBAL)

set(QUICKNET_DATA ${PROJECT_SOURCE_DIR}/tests/data/quicknet.json)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUICKNET_DATA})
file(READ ${QUICKNET_DATA} quicknet_json)
string(JSON QUICKNET_CHAIN_HASH GET "${quicknet_json}" info hash)
string(JSON QUICKNET_PUBLIC_KEY GET "${quicknet_json}" info public_key)
string(JSON QUICKNET_PERIOD GET "${quicknet_json}" info period)
string(JSON QUICKNET_GENESIS GET "${quicknet_json}" info genesis_time)

set(QUICKNET_BEACONS "")
set(beacon_names "")
string(JSON beacon_count LENGTH "${quicknet_json}" beacons)
math(EXPR last_beacon "${beacon_count} - 1")
foreach(i RANGE ${last_beacon})
  string(JSON round GET "${quicknet_json}" beacons ${i} round)
  string(JSON signature GET "${quicknet_json}" beacons ${i} signature)
  string(JSON randomness GET "${quicknet_json}" beacons ${i} randomness)
  string(APPEND QUICKNET_BEACONS
    "inline constexpr Beacon kRound${round}{${round},\n"
    "    \"${signature}\",\n"
    "    \"${randomness}\"};\n")
  list(APPEND beacon_names kRound${round})
endforeach()
list(JOIN beacon_names ", " QUICKNET_BEACON_LIST)

set(QUICKNET_HEADER ${PROJECT_BINARY_DIR}/generated/tests/support/quicknet.hpp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quicknet.hpp.in ${QUICKNET_HEADER} @ONLY)

add_library(lateryn_quicknet_fixtures INTERFACE)
target_include_directories(lateryn_quicknet_fixtures INTERFACE ${PROJECT_BINARY_DIR}/generated)
