#pragma once
// A long stream handled a piece at a time by a few threads, one per stage,
// over a small ring of buffers: while one stage works on a piece, the stage
// before it is already at a later one, so that the stream goes at the pace
// of its slowest stage instead of the sum of all. Memory stays at the ring.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "lateryn/base/result.hpp"

namespace lateryn::jobs {

struct PieceStage {
  // The stages whose work on a piece comes first; none for the first stage,
  // which gets a slot once every stage is done with the piece held there.
  std::vector<std::size_t> after;
  // Works on piece `piece`, held in ring slot `slot`; a failure stops the run.
  std::function<Status(std::size_t slot, std::uint64_t piece)> work;
};

// Runs every stage over pieces 0 .. pieces-1, each piece in slot
// piece % slots, every stage on a thread of its own (the first on the
// calling thread), and returns once all have stopped: with the first
// failure, after which no stage starts another piece.
Status run_piece_ring(std::uint64_t pieces, std::size_t slots, std::span<const PieceStage> stages);

}  // namespace lateryn::jobs
