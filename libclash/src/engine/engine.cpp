#include "engine/engine.hpp"

#include "engine/settings_patch.hpp"
#include "runtime/descriptor_limit.hpp"
#include "transport/tls_stream.hpp"
#include "tun/tun_mode.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace clash {

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Two per connection: room for some 30,000 at once.
constexpr std::uint64_t wanted_descriptors = 65536;

asio::awaitable<void> traffic_ticker(TrafficMeter& meter) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::seconds(1);
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(use_tuple);
    if (ec) co_return;
    meter.tick();
  }
}

}  // namespace

std::unique_ptr<EngineControl> start_engine(EngineOptions options, const Profile& profile, std::string& error) {
  return Engine::start(std::move(options), profile, error);
}

Engine::Engine(EngineOptions options, const Profile& profile)
    : options_(std::move(options)),
      logger_(options_.home_dir.empty() ? std::filesystem::path() : options_.home_dir / "logs" / "core.log",
              profile.log_level),
      tls_(make_tls_client_context()),
      pool_(std::make_unique<IoPool>(options_.threads != 0 ? options_.threads : IoPool::default_workers(),
                                     [this](const std::string& what) {
                                       logger_.write(LogLevel::error, "engine task failed: " + what);
                                     })),
      health_(*pool_, sessions_, tls_),
      profile_(options_.home_dir, logger_, *pool_, sessions_, health_, tls_, [this] { return outbound_interface(); }),
      dispatch_({profile_, settings_, logger_, meter_, tracker_, tls_, options_.timeouts, options_.controller_port,
                 [this] { return outbound_interface(); }, *pool_}),
      settings_(profile, *pool_, sessions_, dispatch_, logger_),
      queries_(profile_, health_, *pool_, sessions_, logger_, tls_) {}

std::unique_ptr<Engine> Engine::start(EngineOptions options, const Profile& profile, std::string& error) {
  std::unique_ptr<Engine> engine(new Engine(std::move(options), profile));
  auto& e = *engine;
  e.logger_.write(LogLevel::info, "starting engine");
  if (const auto limit = raise_descriptor_limit(wanted_descriptors); limit < wanted_descriptors) {
    e.logger_.write(LogLevel::warning, "open file limit is " + std::to_string(limit) +
                                           ": at most about half as many connections at once");
  }
  e.profile_.open_geoip();
  auto built = e.profile_.build(profile, error);
  if (!built) {
    e.logger_.write(LogLevel::error, "profile refused: " + error);
    return nullptr;
  }
  const bool uses_site_lists = built->uses_site_lists;
  const auto table = built->table;
  // Made for every engine: a PATCH may turn TUN on later. The resolver keeps
  // to the device TUN mode names.
  e.tun_ = std::make_unique<TunMode>(*e.pool_, e.sessions_, e.dispatch_, e.logger_,
                                     [&state = e.profile_] { return state.dns(); });
  e.profile_.install(std::move(*built), profile, e.profile_.make_dns(profile));
  e.pool_->start();
  e.tun_->apply_profile(e.profile_.given_profile());
  error = e.settings_.open();
  if (!error.empty()) return nullptr;  // the destructor stops what did start
  if (e.options_.controller_port != 0) {
    e.controller_ = ControllerServer::open(e, e.options_.controller_port, e.options_.controller_limits, error);
    if (!e.controller_) {
      e.logger_.write(LogLevel::error, error);
      return nullptr;
    }
    e.logger_.write(LogLevel::info, "controller listening on 127.0.0.1:" + std::to_string(e.options_.controller_port));
  }
  e.sessions_.spawn(asio::make_strand(e.io()), [&meter = e.meter_](std::function<void()>) {
    return traffic_ticker(meter);
  });
  e.health_.start(table, e.profile_.dns());
  if (uses_site_lists) e.profile_.fetch_site_lists(profile, false);
  return engine;
}

Engine::~Engine() { stop(); }

void Engine::stop() {
  if (!pool_) return;
  if (tun_) tun_->stop();  // first: a start under way may be reading the engine
  settings_.close();
  controller_.reset();
  health_.stop();
  sessions_.cancel_all();
  // Cancellation normally drains everything at once; a resolver that cannot
  // be cancelled is cut off after the grace period.
  pool_->stop(std::chrono::seconds(3), [this] { sessions_.cancel_all(); });
  sessions_.forget_all();
  health_.release();  // before the context it waits on; a straggler's slot holds it until then
  pool_.reset();  // destroys what was left while the rest of the engine still exists
  tun_.reset();
  logger_.write(LogLevel::info, "engine stopped");
}

std::string Engine::reload(const Profile& profile) {
  const std::lock_guard reloading(profile_.reloads());
  std::string error;
  auto built = profile_.build(profile, error);
  if (!built) return error;
  const bool uses_site_lists = built->uses_site_lists;
  const auto proxy_count = built->joined.profile.proxies.size();
  const auto table = built->table;
  profile_.install(std::move(*built), profile, profile_.make_dns(profile));
  if (tun_) tun_->apply_profile(profile_.given_profile());
  settings_.reload(profile);
  health_.start(table, profile_.dns());
  if (uses_site_lists) profile_.fetch_site_lists(profile, true);
  logger_.write(LogLevel::info, "profile loaded: " + std::to_string(proxy_count) + " proxies, " +
                                    std::to_string(profile.groups.size()) + " groups, " +
                                    std::to_string(profile.rules.size()) + " rules");
  return {};
}

void Engine::flush_fake_ips() {
  if (tun_) tun_->flush_fake_ips();
}

asio::awaitable<std::vector<asio::ip::address>> Engine::resolve(std::string host) {
  auto resolver = profile_.dns();
  co_return co_await resolver->resolve(std::move(host));
}

std::function<void()> Engine::spawn(asio::any_io_executor executor, asio::awaitable<void> task) {
  return sessions_.spawn(std::move(executor),
                         [task = std::move(task)](std::function<void()>) mutable { return std::move(task); });
}

nlohmann::ordered_json Engine::configs() const {
  auto out = settings_.configs();
  if (tun_) out["tun"] = tun_->status();
  return out;
}

std::string Engine::patch_configs(const nlohmann::json& body) {
  auto read = read_settings_patch(body);
  if (auto* error = std::get_if<std::string>(&read)) return *error;
  const auto& patch = std::get<SettingsPatch>(read);
  if (patch.tun_enable && tun_) tun_->set_enabled(*patch.tun_enable);  // returns at once; GET /configs follows it
  return settings_.apply(patch);
}

std::string Engine::secret() const {
  if (!options_.controller_secret.empty()) return options_.controller_secret;
  return settings_.secret();
}

std::string Engine::outbound_interface() const { return tun_ ? tun_->outbound_interface() : std::string(); }

}  // namespace clash
