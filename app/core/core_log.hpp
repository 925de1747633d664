#pragma once

// lc_core is declared with the other categories and defined in core_log.cpp.
#include "base/log_categories.hpp"
