// One command's blocking work run on a thread of a pool, answering its call
// in every case.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "app/reply.h"
#include "app/thread_pool.h"

namespace kestrilo::app {

struct SharedState;

// What a piece of blocking work answers: JSON, or the error text.
using Outcome = std::expected<std::string, std::string>;

// Runs `body` on a thread of `pool` and answers `reply` with its outcome; a
// body that throws answers "task {} panicked…", work dropped before it ran
// "task {} was cancelled", and a pool that cannot start a thread the not-started
// text at once.
void run_blocking(SharedState& shared, ThreadPool& pool, ReplyHandle& reply,
                  std::function<Outcome()> body);

}  // namespace kestrilo::app
