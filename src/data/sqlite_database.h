#pragma once
#include <sqlite3.h>

#include <string>

namespace postern {

class SqliteDatabase {
 public:
  bool open(const std::string& file_name, int flags = SQLITE_OPEN_READWRITE, bool utf8 = false);
  sqlite3* handle() const { return handle_; }

 private:
  sqlite3* handle_ = nullptr;
};

}  // namespace postern
