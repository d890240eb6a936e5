#pragma once
#include "Framework/Orm/Migration.hpp"

#include <vector>

// Every migration of the service, in the order in which they are applied.
std::vector<fw::orm::Migration> migrationList();
