/*
 * Tests an SQLite file for damage and, if it fails, renames it together with its journal files so
 * that its path becomes free. The check opens the database itself and closes it again before
 * anything is moved. The renaming step stands on its own and serves other files too.
 */
#include "cookie_store.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace corvander::gtk {
namespace {

// Opening read-write lets SQLite roll back a hot journal first, which is
// the sound end of a write that was cut short; only what is left after that
// is judged.
bool cookie_store_is_sound(const std::string& path) {
  sqlite3* db = nullptr;
  // Without the create flag a missing file is an error instead of a new database.
  bool sound = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  if (sound) {
    sqlite3_stmt* check = nullptr;
    // A sound database answers with the single row "ok"; otherwise the rows describe the damage.
    sound = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW &&
            std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
    // The statement has to go before the connection, since sqlite3_close refuses while one is
    // open. The close also runs after a failed open, which can still leave a handle behind.
    sqlite3_finalize(check);
  }
  sqlite3_close(db);
  return sound;
}

}  // namespace

std::expected<std::string, std::string> set_aside_damaged_file(const std::string& path, std::string_view what) {
  GDateTime* now = g_date_time_new_now_local();
  gchar* stamp = g_date_time_format(now, "%Y%m%d-%H%M%S");
  const std::string aside = path + ".damaged-" + stamp;
  g_free(stamp);
  g_date_time_unref(now);
  if (g_rename(path.c_str(), aside.c_str()) != 0)
    return std::unexpected("cannot set aside the damaged " + std::string(what) + " " + path + ": " + g_strerror(errno));
  return aside;
}

std::expected<std::optional<std::string>, std::string> set_aside_damaged_cookie_store(const std::string& path) {
  GStatBuf info;
  // Something other than a regular file, such as a folder, is not checked but goes straight to
  // being renamed.
  if (g_stat(path.c_str(), &info) != 0 || (S_ISREG(info.st_mode) && info.st_size == 0)) return std::nullopt;
  if (S_ISREG(info.st_mode) && cookie_store_is_sound(path)) return std::nullopt;

  auto aside = set_aside_damaged_file(path, "cookie store");
  if (!aside) return std::unexpected(aside.error());
  // Left behind, an old journal would sit beside the fresh store under the name SQLite looks for.
  // The suffix stays at the end so that the set-aside files still belong together.
  for (const char* journal : {"-journal", "-wal", "-shm"}) {
    const std::string from = path + journal;
    if (g_file_test(from.c_str(), G_FILE_TEST_EXISTS)) g_rename(from.c_str(), (*aside + journal).c_str());
  }
  return *aside;
}

}  // namespace corvander::gtk
