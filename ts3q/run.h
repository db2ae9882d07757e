// Running one command with its failures turned into messages and exit statuses.
#pragma once

#include <functional>

namespace ts3q {

// Runs `body`; a failure is told on standard error in one English line, and its exit status
// (settings.h) returned.
int Guarded(const std::function<void()>& body);

}  // namespace ts3q
