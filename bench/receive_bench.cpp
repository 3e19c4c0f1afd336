// Throughput of the receive path: bytes go into link::Receiver as the serial
// port's receive event hands them over, the pump drains the ring into the line
// and packet assemblers, and every complete line goes through link::ParseLine
// (display unit Psi), as the window's pump does.
//
// The reference is the most the real line can carry: 19200 baud with 11 bits a
// byte is about 1745 bytes a second, or about 145 of the gauge's 12-byte
// reading lines ("100.000BAR" CR LF) a second. The counter x_line_max is the
// measured rate divided by that figure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/line_parser.h"
#include "link/receiver.h"

namespace {

constexpr double kLineBytesPerSecond = 19200.0 / 11.0;
constexpr int kUnitPsi = 2;

// The gauge's lines: a reading in bar with three decimals, CR LF.
std::string GaugeLines(int count, std::size_t* lineLength) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%03d.%03dBAR\r\n", 100 + i % 300, (i * 7) % 1000);
    if (i == 0) *lineLength = std::string(line).size();
    text += line;
  }
  return text;
}

// What the handlers saw.
struct Sink {
  int64_t lines = 0, packets = 0, sum = 0;
};

void SetRateCounters(benchmark::State& state, int64_t lines, std::size_t lineLength) {
  const double maxLinesPerSecond = kLineBytesPerSecond / static_cast<double>(lineLength);
  state.SetItemsProcessed(lines);
  state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
  state.counters["x_line_max"] =
      benchmark::Counter(static_cast<double>(lines) / maxLinesPerSecond, benchmark::Counter::kIsRate);
  state.counters["line_max_per_s"] = maxLinesPerSecond;
}

// The whole path: receive, pump, both assemblers, ParseLine. The text goes in
// chunks of range(0) bytes, each followed by a timer tick and pump calls until
// the ring is empty.
void BM_ReceivePath(benchmark::State& state) {
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  std::size_t lineLength = 0;
  const std::string text = GaugeLines(1000, &lineLength);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  link::Receiver rx;
  Sink sink;
  link::Receiver::Handlers h{
      [&](std::string_view line) {
        const link::ParsedLine p = link::ParseLine(line, kUnitPsi);
        sink.sum += p.result;
        ++sink.lines;
        benchmark::DoNotOptimize(p.valueText.data());
      },
      [&](const uint8_t*, std::size_t) { ++sink.packets; }};
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += chunk) {
      const std::size_t n = std::min(chunk, text.size() - at);
      rx.receive(bytes + at, n);
      rx.tickPacketTimeout();
      while (rx.pump(h) != 0) {
      }
    }
  }
  if (sink.lines != static_cast<int64_t>(state.iterations()) * 1000) state.SkipWithError("lines were lost");
  benchmark::DoNotOptimize(sink.sum);
  SetRateCounters(state, sink.lines, lineLength);
}
// 1 byte a receive event (slowest case), a typical small chunk, and a full
// timer tick's worth of bytes at most.
BENCHMARK(BM_ReceivePath)->Arg(1)->Arg(16)->Arg(1000);

// The ring and both assemblers alone, lines not parsed.
void BM_AssemblersOnly(benchmark::State& state) {
  std::size_t lineLength = 0;
  const std::string text = GaugeLines(1000, &lineLength);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  link::Receiver rx;
  int64_t lines = 0;
  link::Receiver::Handlers h{[&](std::string_view line) { lines += line.size() > 0; },
                             [&](const uint8_t*, std::size_t) {}};
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += 16) {
      rx.receive(bytes + at, std::min<std::size_t>(16, text.size() - at));
      while (rx.pump(h) != 0) {
      }
    }
  }
  SetRateCounters(state, lines, lineLength);
}
BENCHMARK(BM_AssemblersOnly);

// ParseLine alone, on the same lines.
void BM_ParseLineOnly(benchmark::State& state) {
  std::size_t lineLength = 0;
  const std::string text = GaugeLines(1000, &lineLength);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size(); at += lineLength) lines.emplace_back(text.data() + at, lineLength);
  int64_t count = 0, sum = 0;
  for (auto _ : state) {
    for (std::string_view line : lines) {
      const link::ParsedLine p = link::ParseLine(line, kUnitPsi);
      sum += p.result;
      ++count;
    }
  }
  benchmark::DoNotOptimize(sum);
  SetRateCounters(state, count, lineLength);
}
BENCHMARK(BM_ParseLineOnly);

}  // namespace

BENCHMARK_MAIN();
