#pragma once

#include "core/json.hpp"

// What one check-up entry means for the user, decided once here so that `kelvor doctor` and the
// overview's tool rows say the same thing.
namespace kelvor::toolconfig {

// The verdict of one check-up entry (the object check_setups answers per tool), from the entry's own
// facts. An object:
//   "code": what was found, one of "not_installed", "not_configured", "unreadable",
//           "points_elsewhere", "finding", "key_unknown", "key_disabled", "key_quota_exhausted",
//           "key_expired", "relay_unavailable", "connection_failed", "model_not_listed", "connected";
//   "text": the one line that says it, shown as it is;
//   "problem": the tool does not work as configured ("kelvor doctor" exits with 1 for it);
//   "repairable": configuring the tool again (or the finding's repair) can put it right;
//   "retryable": a passing fault of the relay, which a new check-up may not meet again;
//   "repairNote": only when the repair will be refused because the file is read-only, why.
// When several things are wrong, the one the user must hear first wins: the file, then a setting
// beside ours, then the key, then the connection test, then the model.
Json setup_verdict(const Json& entry);

} // namespace kelvor::toolconfig
