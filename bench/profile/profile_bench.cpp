// Loading a large profile: 2,000 nodes, 100,000 rules, 40 groups (about 4 MB).
// Times parse_profile, load_profile_file, an engine start with its controller
// and a reload, each as a ratio to a bare libyaml event walk of the same file
// measured in the same run (the least any YAML reader has to do).

#include "best_of.hpp"
#include "large_profile.hpp"

#include "config/profile_parser.hpp"
#include "config/yaml_bounds.hpp"
#include "engine/engine.hpp"

#include <yaml-cpp/yaml.h>
#include <yaml.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Every event of the document, nothing kept: the peer the loaders are measured against.
std::size_t libyaml_walk(const std::string& text) {
  // The parser only points into `text`, which must outlive the walk.
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::size_t events = 0;
  for (bool done = false; !done;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      std::fprintf(stderr, "libyaml: %s\n", parser.problem ? parser.problem : "error");
      std::exit(1);
    }
    // Read the type before the delete, which clears the event.
    done = event.type == YAML_STREAM_END_EVENT;
    ++events;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return events;
}

// Port 0 lets the kernel choose a free port. The acceptor closes on return, so the engine can then
// bind that port itself.
std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// `peer` is the libyaml time in milliseconds: 300 ms against a peer of 20 prints 15.0x.
void report(const char* what, double ms, double peer) {
  std::printf("%-44s %9.1f ms  %6.1fx libyaml\n", what, ms, ms / peer);
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument 5 runs; text that is no number reads as 0 and becomes 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto text = bench::make_profile(2000, 100'000, 40);
  // The process id keeps benchmarks running side by side out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("bench-profile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "profile.yaml";
  // The temporary stream is closed at the end of this statement, so the whole text is written out
  // before a loader opens the file.
  std::ofstream(file, std::ios::binary) << text;

  std::size_t events = 0;
  // Measured first, because every later ratio divides by it.
  const double peer = best_ms(runs, [&] { events = libyaml_walk(text); });
  // The counts in this text are fixed, so change them along with the make_profile arguments; 41 is
  // the 40 groups plus the top one.
  std::printf("profile: %.2f MB, 2,000 nodes, 100,000 rules, 41 groups; %zu events; best of %d\n",
              static_cast<double>(text.size()) / 1e6, events, runs);
  std::printf("%-44s %9.1f ms  %6.1fx libyaml\n", "libyaml event walk (peer)", peer, 1.0);

  // The result dies inside the lambda, so freeing the parsed profile is part of the time.
  const double parse = best_ms(runs, [&] {
    auto r = clash::parse_profile(text);
    if (!r.profile) {
      std::fprintf(stderr, "parse_profile: %s\n", r.error.c_str());
      std::exit(1);
    }
  });
  report("parse_profile", parse, peer);
  // Where the time goes: the bounds pass and the trees on their own.
  report("  bounds check", best_ms(runs, [&] { (void)clash::check_yaml_bounds(text, clash::YamlBounds{}); }), peer);
  report("  yaml-cpp tree of the whole text", best_ms(runs, [&] { (void)YAML::Load(text); }), peer);
  {
    // The list under this key is taken out before the tree is built. Both preparing calls stay
    // outside the timer, so the figure covers YAML::Load alone.
    clash::LiftedList rules;
    rules.key = "rules";
    (void)clash::check_yaml_bounds(text, clash::YamlBounds{}, &rules);
    const auto rest = clash::without_lifted(text, rules);
    report("  yaml-cpp tree of the rest (rules taken)", best_ms(runs, [&] { (void)YAML::Load(rest); }), peer);
  }
  report("load_profile_file", best_ms(runs, [&] { (void)clash::load_profile_file(file); }), peer);

  clash::EngineOptions options;
  options.controller_port = free_port();
  options.threads = 2;
  std::unique_ptr<clash::Engine> engine;
  const double start = best_ms(runs, [&] {
    // The previous engine must go first, as each start uses the same controller port. The first
    // run has none to destroy; later runs include that teardown in their time.
    engine.reset();
    auto r = clash::load_profile_file(file);
    std::string error;
    engine = clash::Engine::start(options, *r.profile, error);
    if (!engine) {
      std::fprintf(stderr, "start: %s\n", error.c_str());
      std::exit(1);
    }
  });
  report("start to controller (load + Engine::start)", start, peer);
  // Works on the engine left by the last start run, so this must follow that measurement. The file
  // is read again each time, and an empty error string means success.
  const double reload = best_ms(runs, [&] {
    auto r = clash::load_profile_file(file);
    if (const auto error = engine->reload(*r.profile); !error.empty()) {
      std::fprintf(stderr, "reload: %s\n", error.c_str());
      std::exit(1);
    }
  });
  report("reload (load + Engine::reload)", reload, peer);
  // The engine is destroyed before the folder holding its profile is removed.
  engine.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
