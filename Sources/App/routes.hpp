#pragma once
#include "Framework/Application/Application.hpp"

// Adds the banner route and every route collection under /api/v2.0.
void routes(fw::Application& app);
