#pragma once
// The demo operator's catalogue: every operator's `config` row and every `gamelist` row, read from
// MariaDB. Filtering by operator happens on the copy, so no value from a request ever reaches SQL.
#include <memory>
#include <mutex>
#include <vector>

#include "base/bytes.h"
#include "catalogue/game_record.h"
#include "options.h"

namespace postern::demo {

struct OperatorConfig {
  GbkString uid;
  CatalogueConfig config;
};

struct OperatorGame {
  GbkString uid;
  GameRecord record;
};

struct DemoCatalogue {
  std::vector<OperatorConfig> configs;
  std::vector<OperatorGame> games;  // in descending `orderby`, as the launcher reads them
};

// Reads both tables over one connection; false when the database cannot be reached or a query
// fails. Missing columns and NULLs read as empty texts.
bool read_catalogue(const DatabaseValues& values, DemoCatalogue& out);

// Every call reads the database again, so an operator who edits the tables sees the change at
// once. When the database cannot be read, the last catalogue read stands in: the launcher's web
// fallback is shown with the database down. Safe to call from the server's worker threads.
class CatalogueSource {
 public:
  explicit CatalogueSource(DatabaseValues values) : values_(std::move(values)) {}

  // Null only when no read has succeeded yet.
  std::shared_ptr<const DemoCatalogue> current();

 private:
  DatabaseValues values_;
  std::mutex mutex_;
  std::shared_ptr<const DemoCatalogue> last_;
  bool reported_down_ = false;
};

}  // namespace postern::demo
