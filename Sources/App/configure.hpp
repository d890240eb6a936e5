#pragma once
#include "Framework/Application/Application.hpp"

#include <boost/asio/awaitable.hpp>

// Fills the application with everything the service needs before a command runs: the database, the
// migration list (applied here), the logger level and the routes. Throws on failure.
boost::asio::awaitable<void> configure(fw::Application& app);
