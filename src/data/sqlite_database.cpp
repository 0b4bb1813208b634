#include "data/sqlite_database.h"

namespace postern {

bool SqliteDatabase::open(const std::string& file_name, int flags, bool) {
  return sqlite3_open_v2(file_name.c_str(), &handle_, flags, nullptr) == SQLITE_OK;
}

}  // namespace postern
