#include "stats/traffic_meter.hpp"

namespace clash {

void TrafficMeter::tick() {
  const auto up = up_total();
  const auto down = down_total();
  rate_up_.store(up - last_up_);
  rate_down_.store(down - last_down_);
  last_up_ = up;
  last_down_ = down;
}

}  // namespace clash
