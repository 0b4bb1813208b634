// Reading 100,000 rows of Chinese text with conversion to GBK: the launcher's wrapper (prepare,
// column_count, step, column_text, finalize) against the same loop on the raw C API with the same
// conversion, in one run. Judged by the wrapper's time over the raw loop's, which
// BM_WrapperOverRaw measures with both loops interleaved (goal: at most 1.10). The _Utf8 pair
// shows what the conversion itself costs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "base/text_codecs.h"
#include "data/sqlite_database.h"

namespace postern {
namespace {

constexpr int kRows = 100000;
constexpr char kQuery[] = "select id, name, server from games";

// One in-memory database, filled once and shared by every benchmark.
SqliteDatabase& database() {
  static SqliteDatabase* db = [] {
    auto* filled = new SqliteDatabase;
    filled->open(":memory:", kSqliteOpenReadWrite | kSqliteOpenCreate, true);
    filled->exec("create table games(id integer, name text, server text)");
    filled->begin();
    {
      SqliteStatement insert =
          filled->prepare("insert into games values (:id, :name, :server)", nullptr, true);
      for (int id = 0; id < kRows; ++id) {
        // "热血传奇第N区" and "电信一线服务器N"
        const std::string n = std::to_string(id);
        insert.bind_int(":id", id, true);
        insert.bind_text(
            ":name",
            "\xE7\x83\xAD\xE8\xA1\x80\xE4\xBC\xA0\xE5\xA5\x87\xE7\xAC\xAC" + n + "\xE5\x8C\xBA",
            true);
        insert.bind_text(":server",
                         "\xE7\x94\xB5\xE4\xBF\xA1\xE4\xB8\x80\xE7\xBA\xBF\xE6\x9C\x8D\xE5\x8A\xA1"
                         "\xE5\x99\xA8" +
                             n,
                         true);
        insert.step_code();
        insert.reset();
      }
    }
    filled->commit();
    return filled;
  }();
  return *db;
}

// The launcher's read loop. Returns the bytes read so the work cannot be dropped.
std::size_t read_with_wrapper(bool utf8) {
  SqliteStatement statement = database().prepare(kQuery);
  const int columns = statement.column_count();
  std::size_t bytes = 0;
  while (statement.step()) {
    for (int column = 0; column < columns; ++column) {
      bytes += statement.column_text(column, utf8).size();
    }
  }
  return bytes;
}

std::size_t read_raw(bool utf8) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(database().handle(), kQuery, -1, &statement, nullptr);
  const int columns = sqlite3_column_count(statement);
  std::size_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int column = 0; column < columns; ++column) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      if (text == nullptr) continue;
      if (utf8) {
        bytes += std::string(text, length).size();
      } else {
        bytes += utf8_to_gbk(Utf8View(text, length)).size();
      }
    }
  }
  sqlite3_finalize(statement);
  return bytes;
}

void BM_Wrapper_Gbk(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_with_wrapper(false));
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Raw_Gbk(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_raw(false));
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Wrapper_Utf8(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_with_wrapper(true));
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Raw_Utf8(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_raw(true));
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Both GBK loops in every iteration, alternating which goes first, so drift of the shared machine
// falls on both alike.
void BM_WrapperOverRaw(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  double wrapper = 0;
  double raw = 0;
  bool wrapper_first = true;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool wrapper_turn = (pass == 0) == wrapper_first;
      const auto start = Clock::now();
      benchmark::DoNotOptimize(wrapper_turn ? read_with_wrapper(false) : read_raw(false));
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      (wrapper_turn ? wrapper : raw) += seconds;
    }
    wrapper_first = !wrapper_first;
  }
  state.counters["wrapper_over_raw"] = raw > 0 ? wrapper / raw : 0;
}

BENCHMARK(BM_Wrapper_Gbk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_Gbk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wrapper_Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapperOverRaw)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace postern
