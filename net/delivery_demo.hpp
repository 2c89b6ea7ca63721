#pragma once
// The delivery round: the HTTP/JSON conversation with the local demo service
// (health, registration, registry, optional claim, delivery, fund), and the
// delivery job slot that runs it on a worker thread.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "net/delivery_form.hpp"

namespace lateryn::net {

struct DeliverySettings {
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds request_limit{15000};
};

// Whether the service address names this machine (localhost, 127.0.0.0/8,
// ::1): the screen promises that nothing leaves the computer.
bool is_loopback_service(std::string_view service_address);

// Runs the whole round and blocks until it ends; every failure is one text.
jobs::JobResult run_delivery_round(const DeliveryRequest& request, const DeliverySettings& settings = {});

// The send button: takes the snapshot, clears the last result, marks the form
// running and starts the round on a worker. False (and nothing changes) while
// a round is already running.
bool start_delivery(DeliveryForm& form, const std::filesystem::path& config_folder,
                    DeliverySettings settings = {});

// Called every frame. Takes the round's answer when it has arrived (a worker
// gone without one counts as a failure), clears running and, after a
// success, readies the form for the next capsule. True while the round is
// still running (the screen repaints after 120 ms).
bool poll_delivery(DeliveryForm& form);

}  // namespace lateryn::net
