#include "engine_version.hpp"
